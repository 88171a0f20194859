#pragma once

#include <QObject>
#include <QPointer>

class QKeyEvent;
class QWidget;

// Watches the operator's mouse and keyboard for the whole application, so that one action stays one
// action: a press that a handler's error or a modal window cut short is ended, a key held across a
// modal window does not act on the window beneath, and a key's auto-repeat never clicks a button.
class OperatorInput : public QObject {
public:
    explicit OperatorInput(QObject* parent = nullptr);

    // Ends the mouse press in progress, releasing it off the pressed widget so that nothing clicks,
    // and drops auto-repeats of the keys now held until a key is pressed anew.
    void EndPress();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool KeyPressPasses(QWidget* receiver, const QKeyEvent& key);

    QPointer<QWidget> m_pressed;
    Qt::MouseButton m_pressedButton = Qt::NoButton;
    bool m_dropRepeats = false;
    int m_releasedKey = 0;
    quint64 m_releaseTime = 0;
};
