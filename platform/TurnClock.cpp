#include "platform/TurnClock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "platform/Clocks.h"

namespace {
// Forgets the reading when the event loop comes round to its posted events.
class TurnEnd : public QObject {
public:
    bool valid = false;
    int64_t unixMs = 0;

protected:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        valid = false;
        return true;
    }
};

TurnEnd& Turn() {
    // Outlives the application object on purpose: a reading may be asked for until the very end.
    static TurnEnd* const turn = new TurnEnd;
    return *turn;
}
}  // namespace

int64_t TurnClock::UnixMs() {
    TurnEnd& turn = Turn();
    if (turn.valid) return turn.unixMs;
    turn.unixMs = Clocks::UnixMs();
    // Without an application there are no turns: every call reads the clock.
    if (QCoreApplication::instance()) {
        turn.valid = true;
        QCoreApplication::postEvent(&turn, new QEvent(QEvent::User));
    }
    return turn.unixMs;
}
