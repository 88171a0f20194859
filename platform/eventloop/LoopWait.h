#pragma once

#include <memory>

class QEventLoop;

// Waits for something that events bring (a connection made, a server's answer) while the event loop
// goes on, so the window keeps drawing and its timers keep ticking. Only on the GUI thread.
class LoopWait {
public:
    LoopWait();
    ~LoopWait();
    LoopWait(const LoopWait&) = delete;
    LoopWait& operator=(const LoopWait&) = delete;

    // Until Finish, the time-out, or the application's end (which ends every loop). True when
    // finished; a Finish before Run makes Run return at once.
    bool Run(int timeoutMs);
    void Finish();
    bool Finished() const { return m_finished; }
    // For the next Run.
    void Reset() { m_finished = false; }

private:
    std::unique_ptr<QEventLoop> m_loop;
    bool m_finished = false;
};
