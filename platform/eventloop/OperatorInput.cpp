#include "platform/eventloop/OperatorInput.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <utility>

namespace {
bool ClicksWithKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Select;
}
}  // namespace

OperatorInput::OperatorInput(QObject* parent) : QObject(parent) {}

void OperatorInput::EndPress() {
    m_dropRepeats = true;
    const QPointer<QWidget> widget = std::exchange(m_pressed, nullptr);
    if (!widget) return;
    // Off the widget: a button goes up without clicking, a scroll bar or arrow stops repeating.
    const QPointF outside(-1, -1);
    QMouseEvent release(QEvent::MouseButtonRelease, outside, widget->mapToGlobal(outside), m_pressedButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

bool OperatorInput::eventFilter(QObject* watched, QEvent* event) {
    // Events reach the platform window first and the widget after; only the widget's turn counts.
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            m_pressed = widget;
            m_pressedButton = static_cast<QMouseEvent*>(event)->button();
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) m_pressed = nullptr;
            break;
        case QEvent::Show:
        case QEvent::Hide:
            // A modal window takes the release of whatever was pressed when it opened, and the keys
            // held when it opens or closes were meant for another window.
            if (widget->isWindow() && widget->isModal()) {
                if (event->type() == QEvent::Show) EndPress();
                m_dropRepeats = true;
            }
            break;
        case QEvent::KeyPress:
            if (!KeyPressPasses(widget, *static_cast<QKeyEvent*>(event))) {
                event->accept();
                return true;
            }
            break;
        case QEvent::KeyRelease: {
            const auto* key = static_cast<QKeyEvent*>(event);
            m_releasedKey = key->key();
            m_releaseTime = key->timestamp();
            break;
        }
        default:
            break;
    }
    return false;
}

bool OperatorInput::KeyPressPasses(QWidget* receiver, const QKeyEvent& key) {
    // The windowing system may deliver an auto-repeat as a release and a press with the same time
    // stamp, unmarked when the press came late.
    const bool repeat = key.isAutoRepeat() || (key.timestamp() != 0 && key.timestamp() == m_releaseTime &&
                                               key.key() == m_releasedKey);
    if (!repeat) {
        m_dropRepeats = false;
        return true;
    }
    if (m_dropRepeats) return false;
    // In a dialog Enter reaches the default button from any child.
    const bool clicks =
        qobject_cast<QAbstractButton*>(receiver) || qobject_cast<QDialog*>(receiver->window());
    return !(clicks && ClicksWithKey(key.key()));
}
