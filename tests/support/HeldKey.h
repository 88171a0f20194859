#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>
#include <QtTest>

// Holds a key down the way a keyboard does: one press, then presses marked auto-repeat every 30 ms,
// then the release, each sent to whatever has the keyboard focus at that moment, a modal box included.
class HeldKey : public QObject {
public:
    HeldKey(QWidget* mainWindow, Qt::Key key, int heldMs)
        : m_mainWindow(mainWindow), m_key(key), m_heldMs(heldMs) {
        m_repeat.setInterval(30);
        connect(&m_repeat, &QTimer::timeout, this, [this] { Repeat(); });
    }

    // Returns once the key is up; boxes that the press opens are answered meanwhile by whoever plays them.
    void Hold() {
        m_held.start();
        m_repeat.start();
        Send(QEvent::KeyPress, false);
        QTRY_VERIFY_WITH_TIMEOUT(m_released, 10000);
    }
    bool Released() const { return m_released; }
    int Repeats() const { return m_repeats; }
    // Whether a modal window was open when the key came up.
    bool ModalOpenAtRelease() const { return m_modalAtRelease; }

private:
    QWidget* Focused() const {
        QWidget* window =
            QApplication::activeModalWidget() ? QApplication::activeModalWidget() : m_mainWindow;
        return window->focusWidget() ? window->focusWidget() : window;
    }
    void Send(QEvent::Type type, bool autoRepeat) {
        const QString text = m_key == Qt::Key_Return ? "\r" : m_key == Qt::Key_Space ? " " : QString();
        QKeyEvent event(type, m_key, Qt::NoModifier, text, autoRepeat);
        QApplication::sendEvent(Focused(), &event);
    }
    void Repeat() {
        if (m_released) return;
        if (m_held.elapsed() < m_heldMs) {
            ++m_repeats;
            Send(QEvent::KeyPress, true);
            return;
        }
        m_repeat.stop();
        m_modalAtRelease = QApplication::activeModalWidget() != nullptr;
        Send(QEvent::KeyRelease, false);
        m_released = true;
    }

    QWidget* m_mainWindow = nullptr;
    Qt::Key m_key;
    int m_heldMs = 0;
    QTimer m_repeat;
    QElapsedTimer m_held;
    int m_repeats = 0;
    bool m_released = false;
    bool m_modalAtRelease = false;
};
