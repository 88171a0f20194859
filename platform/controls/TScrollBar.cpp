/*
 * Wraps a horizontal Qt scroll bar whose arrow keys are remapped, and keeps no position of its
 * own: range, steps and value live in the widget. Keys, mouse and the setters all end in
 * valueChanged, which is the one path to OnChange.
 */
#include "platform/controls/TScrollBar.h"

#include <QKeyEvent>
#include <QScrollBar>

#include "platform/controls/TApplication.h"

namespace {
// Qt's horizontal scroll bar steps backwards on Right; operators expect Left/Up down, Right/Down up.
class ScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Left:
            case Qt::Key_Up:
                // Goes through the slider action, so the single step and the range limits apply as
                // they do for a click.
                triggerAction(SliderSingleStepSub);
                return;
            case Qt::Key_Right:
            case Qt::Key_Down:
                triggerAction(SliderSingleStepAdd);
                return;
            default:
                QScrollBar::keyPressEvent(event);
        }
    }
};
}  // namespace

TScrollBar::TScrollBar(TComponent* AOwner)
    : TControl(AOwner, new ScrollBar(Qt::Horizontal, ParentWidget(AOwner))) {
    Bar()->setFocusPolicy(Qt::StrongFocus);
    // QScrollBar reports valueChanged only when the value really changes.
    QObject::connect(Bar(), &QScrollBar::valueChanged, Bar(), [this] {
        if (OnChange) Application->Dispatch([&] { OnChange(this); });
    });
}

QScrollBar* TScrollBar::Bar() const {
    return static_cast<QScrollBar*>(Handle());
}

void TScrollBar::SetParams(int position, int min, int max) {
    // Range first, because setValue clamps to the range in force: position 500 set under an old
    // range of 0 to 99 would end as 99. The new range may itself clamp the old value, so OnChange
    // can come twice.
    Bar()->setRange(min, max);
    Bar()->setValue(position);
}

void TScrollBar::SetPosition(int position) {
    Bar()->setValue(position);
}
int TScrollBar::Position() const {
    return Bar()->value();
}
int TScrollBar::Min() const {
    return Bar()->minimum();
}
int TScrollBar::Max() const {
    return Bar()->maximum();
}
void TScrollBar::SetSmallChange(int step) {
    Bar()->setSingleStep(step);
}
void TScrollBar::SetLargeChange(int step) {
    Bar()->setPageStep(step);
}
