/*
 * Steps a bounded number by arrow buttons or by the Up and Down keys of an attached edit. Both
 * inputs end in Step, which asks OnChanging, picks the starting number and passes the result to
 * SetPosition. SetPosition clamps it and writes it into the edit.
 */
#include "platform/controls/TUpDown.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "platform/controls/TApplication.h"
#include "platform/controls/TLabeledEdit.h"

namespace {
class ArrowKeyFilter : public QObject {
public:
    ArrowKeyFilter(QObject* parent, TUpDown& upDown) : QObject(parent), m_upDown(upDown) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                m_upDown.Step(key == Qt::Key_Up ? 1 : -1);
                // Swallowed, so the edit does not act on the key as well.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TUpDown& m_upDown;
};

QWidget* MakeArrows(QWidget* parent) {
    auto* widget = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (Qt::ArrowType arrow : {Qt::UpArrow, Qt::DownArrow}) {
        auto* button = new QToolButton(widget);
        button->setObjectName(arrow == Qt::UpArrow ? "Up" : "Down");
        button->setArrowType(arrow);
        button->setAutoRepeat(true);
        // Clicking an arrow leaves the keyboard focus where it was, for example in the edit.
        button->setFocusPolicy(Qt::NoFocus);
        // Ignored size hints let the layout share out the whole height, however small the edit is.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        layout->addWidget(button);
    }
    return widget;
}
}  // namespace

TUpDown::TUpDown(TComponent* AOwner) : TControl(AOwner, MakeArrows(ParentWidget(AOwner))) {
    for (auto* button : Handle()->findChildren<QToolButton*>()) {
        // The object name given in MakeArrows is what tells the two buttons apart.
        const int direction = button->objectName() == "Up" ? 1 : -1;
        QObject::connect(button, &QToolButton::clicked, Handle(), [this, direction] { Step(direction); });
    }
}

void TUpDown::SetRange(int min, int max) {
    m_min = min;
    // A max below min collapses the range to min, so 10 and 5 give 10 to 10; std::clamp needs its
    // bounds in order.
    m_max = std::max(min, max);
    m_position = std::clamp(m_position, m_min, m_max);
}

void TUpDown::SetPosition(int position) {
    m_position = std::clamp(position, m_min, m_max);
    ShowPosition();
}

void TUpDown::SetAssociate(TLabeledEdit* edit) {
    m_associate = edit;
    if (!edit) return;
    SetBounds(edit->Left() + edit->Width(), edit->Top(), Width(), edit->Height());
    // Owned by the edit, so the filter goes when the edit does.
    edit->Edit()->installEventFilter(new ArrowKeyFilter(edit->Edit(), *this));
    ShowPosition();
}

void TUpDown::Step(int direction) {
    bool allowChange = true;
    if (OnChanging) Application->Dispatch([&] { OnChanging(this, allowChange); });
    if (!allowChange) return;
    // Read after OnChanging, so a change the handler makes to the edit or the position counts.
    // With range 0 to 100, increment 5 and 48 typed, a step up gives 53; 250 typed counts as 100,
    // and a step down gives 95.
    int from = m_position;
    if (int typed = 0; m_associate && ReadNumber && ReadNumber(m_associate->Text(), typed))
        from = std::clamp(typed, m_min, m_max);
    SetPosition(from + direction * m_increment);
}

// Plain digits, no thousands separator, so every position shown converts back to an interval.
void TUpDown::ShowPosition() {
    if (m_associate) m_associate->SetText(std::to_string(m_position));
}
