/*
 * Wraps a Qt push button so that mouse, keyboard and Click() all end in its clicked signal. The
 * one handler of that signal runs OnClick through Application->Dispatch.
 */
#include "platform/controls/TButton.h"

#include <QKeyEvent>
#include <QPushButton>

#include "platform/controls/TApplication.h"

namespace {
// Enter on a focused button clicks it too, as operators of such consoles expect.
class PushButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // A held key clicks once: its repeats go to the base class instead.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};
}  // namespace

TButton::TButton(TComponent* AOwner) : TControl(AOwner, new PushButton(ParentWidget(AOwner))) {
    // OnClick is looked up at each click, so it may be assigned or replaced after construction.
    QObject::connect(Button(), &QPushButton::clicked, Button(), [this] {
        if (OnClick) Application->Dispatch([&] { OnClick(this); });
    });
}

QPushButton* TButton::Button() const {
    return static_cast<QPushButton*>(Handle());
}

void TButton::SetCaption(const std::string& caption) {
    Button()->setText(QString::fromStdString(caption));
}

void TButton::Click() {
    Button()->click();
}

std::string TButton::Caption() const {
    return Button()->text().toStdString();
}
