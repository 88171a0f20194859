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
    void Watch(QAbstractEventDispatcher* loop) {
        if (m_watched == loop) return;
        m_watched = loop;
        const auto forget = [] { TurnClock::Detail::turn.valid = false; };
        connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, forget);
        connect(loop, &QAbstractEventDispatcher::awake, this, forget);
    }

private:
    QPointer<QAbstractEventDispatcher> m_watched;
};
}  // namespace

void TurnClock::Detail::Take() {
    // Outlives the application object on purpose: a reading may be asked for until the very end.
    static TurnEnd* const watch = new TurnEnd;
    turn.unixMs = Clocks::UnixMs();
    turn.steady = std::chrono::steady_clock::now();
    // Without an event loop there are no turns: every call reads the clock.
    QAbstractEventDispatcher* loop =
        QCoreApplication::instance() ? QAbstractEventDispatcher::instance() : nullptr;
    if (loop) {
        watch->Watch(loop);
        turn.valid = true;
    }
}
