#include <QCoreApplication>
#include <QDir>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "platform/eventloop/BackgroundJob.h"
#include "platform/network/NetworkLink.h"

namespace {
int Threads() {
    return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Work that hangs, as a name server or a dead mount does, until the test lets it go.
struct Hang {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return released; });
    }
    void Release() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
};
}  // namespace

class BackgroundJobTest : public QObject {
    Q_OBJECT
private slots:
    // Each return attempt is a new job on the port's lane, the one before given up while its work hangs.
    void attemptsBehindAHungJobShareItsThread() {
        const int before = Threads();
        auto hang = std::make_shared<Hang>();
        auto ran = std::make_shared<std::atomic<int>>(0);
        int done = 0;
        std::unique_ptr<BackgroundJob> attempt;
        for (int i = 0; i < 50; ++i) {
            attempt = std::make_unique<BackgroundJob>();
            attempt->Start(
                [hang, ran] {
                    ++*ran;
                    hang->Wait();
                },
                [&] { ++done; }, "rack-b1:3001");
            QVERIFY(attempt->Running());
            QCOMPARE(attempt->Waiting(), i > 0);
            QCoreApplication::processEvents();
        }
        QCOMPARE(Threads(), before + 1);
        // A job of another lane is not held up.
        BackgroundJob other;
        bool otherDone = false;
        other.Start([] {}, [&] { otherDone = true; }, "rack-b2:3001");
        QVERIFY(!other.Waiting());
        QTRY_VERIFY(otherDone);
        // Let go: the attempts given up never run, the live one runs on the same thread and ends.
        hang->Release();
        QTRY_COMPARE(done, 1);
        QCOMPARE(ran->load(), 2);
        QVERIFY(!attempt->Running());
        QTRY_COMPARE(Threads(), before);
    }

    void givenUpWhileWaitingNeverRuns() {
        auto hang = std::make_shared<Hang>();
        auto ran = std::make_shared<std::atomic<int>>(0);
        BackgroundJob first;
        first.Start([hang] { hang->Wait(); }, [] {}, "lane");
        BackgroundJob second;
        bool secondDone = false;
        second.Start([ran] { ++*ran; }, [&] { secondDone = true; }, "lane");
        QVERIFY(second.Waiting());
        second.Abandon();
        QVERIFY(!second.Running());
        BackgroundJob third;
        bool thirdDone = false;
        third.Start([ran] { *ran += 10; }, [&] { thirdDone = true; }, "lane");
        hang->Release();
        QTRY_VERIFY(thirdDone);
        QCOMPARE(ran->load(), 10);
        QVERIFY(!secondDone);
        QTRY_VERIFY(!first.Running());
    }

    // A network port's attempts share the lane of its address: while an earlier one hangs there, each new
    // attempt waits on no thread of its own, and one that runs out of time says what it waited for.
    void networkAttemptBehindAHungOneSaysWhy() {
        auto hang = std::make_shared<Hang>();
        BackgroundJob hung;
        hung.Start([hang] { hang->Wait(); }, [] {}, "localhost:4999");
        const int before = Threads();
        NetworkLink link;
        std::optional<ENetwork> failure;
        link.OnFailed = [&](const ENetwork& error) { failure = error; };
        for (int i = 0; i < 10; ++i) {
            link.Begin("localhost", 4999, std::nullopt, 5000);
            QCoreApplication::processEvents();
        }
        QCOMPARE(Threads(), before);
        link.Begin("localhost", 4999, std::nullopt, 200);
        QTRY_VERIFY(failure);
        QCOMPARE(failure->Message(), std::string("an earlier attempt still waits for the name server"));
        QCOMPARE(failure->OsError(), ETIMEDOUT);
        hang->Release();
    }
};

QTEST_GUILESS_MAIN(BackgroundJobTest)
#include "BackgroundJobTest.moc"
