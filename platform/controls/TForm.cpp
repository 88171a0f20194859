#include "platform/controls/TForm.h"

#include <QFont>
#include <QWidget>

#include "platform/controls/TApplication.h"

TForm::TForm(TComponent* AOwner) : TComponent(AOwner), m_window(new QWidget) {
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
}

TForm::~TForm() {
    // Components hold child widgets of the window: they go first, in reverse creation order.
    DestroyComponents();
    delete m_window;
}

void TForm::SetCaption(const std::string& caption) {
    m_window->setWindowTitle(QString::fromStdString(caption));
}

std::string TForm::Caption() const {
    return m_window->windowTitle().toStdString();
}

void TForm::SetClientSize(int width, int height) {
    m_window->resize(width, height);
}

void TForm::SetPosition(int left, int top) {
    m_window->move(left, top);
}

void TForm::SetFont(const std::string& family, int pixelHeight) {
    QFont font;
    // Liberation Sans keeps the designed widths closest where the designed face is missing.
    font.setFamilies({QString::fromStdString(family), "Liberation Sans", "Arial", "DejaVu Sans"});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    m_window->setFont(font);
}

void TForm::SetTabOrder(const std::vector<TControl*>& controls) {
    for (size_t i = 1; i < controls.size(); ++i)
        QWidget::setTabOrder(controls[i - 1]->Handle(), controls[i]->Handle());
    if (!controls.empty()) {
        controls.front()->Handle()->setFocus(Qt::OtherFocusReason);
    }
}

void TForm::Show() {
    m_window->show();
    m_window->activateWindow();
}

void TForm::Close() {
    m_window->close();
}

void TForm::DoCreate() {
    if (OnCreate) Application->Dispatch([&] { OnCreate(this); });
}
