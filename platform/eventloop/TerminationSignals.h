#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a normal end of the message loop, so windows close and files are
// written out as when the operator closes the window. A second signal while that runs ends the
// process at once.
class TerminationSignals : public QObject {
public:
    TerminationSignals();
    ~TerminationSignals() override;

    // A signal has ended the loop.
    bool Received() const { return m_received; }
    // A signal has come, even if the loop has not yet had its turn to take it: a wait in the middle of
    // a turn (a write to a board that does not read) gives up rather than hold up the end.
    static bool Pending();
    // When assigned, called on the first signal instead of ending the loop: for work that must end first.
    std::function<void()> OnReceived;

private:
    bool m_received = false;
    QSocketNotifier* m_notifier = nullptr;
};
