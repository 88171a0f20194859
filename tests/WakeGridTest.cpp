#include <QAbstractEventDispatcher>
#include <QtTest>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/eventloop/WakeGrid.h"

using WakeGrid::Order;
using WakeGrid::Wake;

// The shared wake-ups: timers that want one about the same time get one, in a stated order, and a
// wake stopped or destroyed meanwhile is not called.
class WakeGridTest : public QObject {
    Q_OBJECT
    // Counts the event loop's sleeps, so two calls with the same count came in one wake-up.
    int m_sleeps = 0;
    std::vector<std::pair<std::string, int>> m_calls;

    QEventLoop* m_loop = nullptr;
    size_t m_awaited = 0;

    std::function<void()> Note(const std::string& who) {
        return [this, who] { Called(who); };
    }
    void Called(const std::string& who) {
        m_calls.emplace_back(who, m_sleeps);
        if (m_loop && m_calls.size() >= m_awaited) m_loop->quit();
    }
    // Runs the event loop as the program does, sleeping between wake-ups, until `calls` calls came.
    void AwaitCalls(size_t calls) {
        QEventLoop loop;
        m_loop = &loop;
        m_awaited = calls;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        if (m_calls.size() < calls) loop.exec();
        m_loop = nullptr;
    }

private slots:
    void initTestCase() {
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { ++m_sleeps; });
    }
    void init() { m_calls.clear(); }

    // Started for about the same time, a read and two displays are served by one wake-up, the read
    // first.
    void nearbyWakesShareOneWakeUp() {
        Wake log(Order::Displays, Note("log"));
        Wake chart(Order::Displays, Note("chart"));
        Wake read(Order::Reads, Note("read"));
        // Just past a grid instant, so that all three are nearest to the same one.
        const auto phaseMs = [] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % WakeGrid::kStepMs;
        };
        while (phaseMs() >= 2) QTest::qSleep(1);
        log.StartNearGrid(100);
        chart.StartNearGrid(96);
        read.StartNearGrid(92);
        QVERIFY(log.Active() && chart.Active() && read.Active());
        AwaitCalls(3);
        QCOMPARE(m_calls.size(), size_t(3));
        QCOMPARE(m_calls[0].first, std::string("read"));
        QCOMPARE(m_calls[1].first, std::string("log"));
        QCOMPARE(m_calls[2].first, std::string("chart"));
        QCOMPARE(m_calls[0].second, m_calls[2].second);
        QVERIFY(!log.Active() && !chart.Active() && !read.Active());
    }

    // A wake due with others is not called once one of their callbacks has stopped, destroyed or
    // restarted it; one started from a callback for the next turn is called then.
    void callbacksMayChangeTheOthers() {
        auto doomed = std::make_unique<Wake>(Order::Displays, Note("doomed"));
        Wake stopped(Order::Displays, Note("stopped"));
        Wake later(Order::Displays, Note("later"));
        Wake next(Order::Displays, Note("next"));
        Wake first(Order::Reads, [&] {
            Called("first");
            doomed.reset();
            stopped.Stop();
            later.StartIn(60000);
            next.StartIn(0);
        });
        for (Wake* wake : {doomed.get(), &stopped, &later, &first}) wake->StartIn(20);
        AwaitCalls(2);
        QCOMPARE(m_calls.size(), size_t(2));
        QCOMPARE(m_calls[0].first, std::string("first"));
        QCOMPARE(m_calls[1].first, std::string("next"));
        QVERIFY(later.Active());
        QVERIFY(!stopped.Active());
    }

    // A grid wake is never due now, however near the instant: the caller asked for a pause.
    void nearGridIsLater() {
        Wake wake(Order::Reads, Note("wake"));
        for (int ms : {0, 1, WakeGrid::kStepMs / 2}) {
            wake.StartNearGrid(ms);
            QCoreApplication::processEvents();
            QVERIFY2(wake.Active(), qPrintable(QString::number(ms)));
            wake.Stop();
        }
        QCOMPARE(m_calls.size(), size_t(0));
    }
};

QTEST_GUILESS_MAIN(WakeGridTest)
#include "WakeGridTest.moc"
