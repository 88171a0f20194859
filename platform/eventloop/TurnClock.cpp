#include "platform/eventloop/TurnClock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include "platform/eventloop/Clocks.h"

namespace {
// Forgets the reading when the event loop starts its next turn. The dispatcher says so itself; a
// posted event would wake the loop once more for every read of the port.
class TurnEnd : public QObject {
public:
    bool valid = false;
    int64_t unixMs = 0;
    std::chrono::steady_clock::time_point steady;

    void Watch(QAbstractEventDispatcher* loop) {
        if (m_watched == loop) return;
        m_watched = loop;
        const auto forget = [this] { valid = false; };
        connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, forget);
        connect(loop, &QAbstractEventDispatcher::awake, this, forget);
    }

private:
    QPointer<QAbstractEventDispatcher> m_watched;
};

TurnEnd& Turn() {
    // Outlives the application object on purpose: a reading may be asked for until the very end.
    static TurnEnd* const turn = new TurnEnd;
    return *turn;
}

// The turn's reading of both clocks, taken at its first call.
TurnEnd& Reading() {
    TurnEnd& turn = Turn();
    if (turn.valid) return turn;
    turn.unixMs = Clocks::UnixMs();
    turn.steady = std::chrono::steady_clock::now();
    // Without an event loop there are no turns: every call reads the clock.
    QAbstractEventDispatcher* loop =
        QCoreApplication::instance() ? QAbstractEventDispatcher::instance() : nullptr;
    if (loop) {
        turn.Watch(loop);
        turn.valid = true;
    }
    return turn;
}
}  // namespace

int64_t TurnClock::UnixMs() {
    return Reading().unixMs;
}

std::chrono::steady_clock::time_point TurnClock::Steady() {
    return Reading().steady;
}
