#include "platform/controls/TForm.h"

#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QWidget>

#include "display/WindowPlacement.h"
#include "platform/controls/TApplication.h"

namespace {
// A window manager adds its frame only once the window is shown: the first time the frame is known the
// window is placed again, frame included. Every later move is the operator's own.
class PlaceWhenFramed : public QObject {
public:
    explicit PlaceWhenFramed(TForm& form) : QObject(form.Handle()), m_form(form) {}

    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Show) return false;
        QWidget* window = m_form.Handle();
        if (window->frameGeometry() == window->geometry()) return false;
        window->removeEventFilter(this);
        m_form.PlaceOnScreen();
        deleteLater();
        return false;
    }

private:
    TForm& m_form;
};
}  // namespace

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
    // Liberation Sans keeps the designed widths closest where the designed face is missing. Only the
    // first installed family is asked for: for a missing one Qt has fontconfig sort every installed face
    // before it tries the next, and for further families it sorts them once more for the fallbacks,
    // which it otherwise looks up only when a character is missing from the face. The installed list
    // is read once: hasFamily() runs fontconfig's substitution rules for every name it is asked.
    QStringList families{QString::fromStdString(family), "Liberation Sans", "Arial", "DejaVu Sans"};
    const QStringList installed = QFontDatabase::families();
    while (families.size() > 1 && !installed.contains(families.front(), Qt::CaseInsensitive))
        families.removeFirst();
    font.setFamilies({families.front()});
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

void TForm::PlaceOnScreen() {
    const QRect frame = m_window->frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const ScreenRect placed = PlaceWindow({frame.x(), frame.y(), frame.width(), frame.height()},
                                          {area.x(), area.y(), area.width(), area.height()});
    if (placed.left != frame.x() || placed.top != frame.y()) m_window->move(placed.left, placed.top);
}

void TForm::Show() {
    if (!m_window->isVisible()) {
        PlaceOnScreen();
        m_window->installEventFilter(new PlaceWhenFramed(*this));
    }
    m_window->show();
    m_window->activateWindow();
}

void TForm::Close() {
    m_window->close();
}

void TForm::DoCreate() {
    if (OnCreate) Application->Dispatch([&] { OnCreate(this); });
}

void TForm::AddShortcut(const std::string& keys, std::function<void()> onPress) {
    auto* shortcut = new QShortcut(QKeySequence(QString::fromStdString(keys)), m_window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, m_window,
                     [onPress = std::move(onPress)] { Application->Dispatch([&] { onPress(); }); });
}
