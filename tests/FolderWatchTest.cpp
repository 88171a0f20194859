#include <sys/stat.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/serial/FolderWatch.h"

// The watch as the board follower uses it: whoever hears of a change looks at the folders then, so a
// change never told, with its folder there, leaves the follower waiting for good.
class FolderWatchTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_root;

    QString Path(const QString& relative) const { return m_root.filePath(relative); }
    static bool Touch(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    }
    // Runs the event loop until `seen` holds or a second has passed.
    static bool Within(const std::function<bool()>& seen) {
        QElapsedTimer waited;
        waited.start();
        // Changes already made are taken at the first turns, without a pause.
        for (int turn = 0; turn < 3 && !seen(); ++turn) QCoreApplication::processEvents();
        while (!seen() && waited.elapsed() < 1000) QTest::qWait(1);
        return seen();
    }

private slots:
    void init() { QVERIFY(QDir().mkpath(Path("dev"))); }
    void cleanup() { QDir(Path("dev")).removeRecursively(); }

    // As udev does at an unplug and the next plug: the link's folder and its parent go, and are made
    // again (new folders) while the watch goes on; entries of the new link folder are told.
    void foldersThatGoAndComeBackAreFollowed() {
        const QString byId = Path("dev/serial/by-id");
        QVERIFY(QDir().mkpath(byId));
        std::function<bool()> awaited;
        bool seen = false;
        FolderWatch watch;
        watch.OnChange = [&] { seen = seen || awaited(); };
        watch.Watch({byId.toStdString()});

        awaited = [&] { return !QFileInfo::exists(Path("dev/serial")); };
        QVERIFY(QDir(Path("dev/serial")).removeRecursively());
        QVERIFY(Within([&] { return seen; }));
        seen = false;
        awaited = [&] { return QFileInfo::exists(byId + "/board"); };
        QVERIFY(QDir().mkpath(byId));
        QVERIFY(Touch(byId + "/board"));
        QVERIFY(Within([&] { return seen; }));
        QTest::qWait(20);
        seen = false;
        awaited = [&] { return QFileInfo::exists(byId + "/other"); };
        QVERIFY(Touch(byId + "/other"));
        QVERIFY(Within([&] { return seen; }));
    }

    // The folder is made at about the moment the watch, not finding it, takes up its parent instead, as
    // udev makes /dev/serial/by-id while the console takes up /dev/serial after seeing it made; an entry
    // made in it afterwards must be told. Another thread makes it, the watch beginning at staggered
    // moments around that; the unlucky moment comes in some hundreds of rounds.
    void folderMadeWhileTheWatchBeginsIsNotMissed() {
        using Clock = std::chrono::steady_clock;
        const std::string folder = Path("dev/by-id").toStdString();
        const QString entry = Path("dev/by-id/board");
        for (int round = 0; round < 200; ++round) {
            QVERIFY(QDir(QString::fromStdString(folder)).removeRecursively());
            // A watch of its own each round, so that beginning it costs the same every time.
            FolderWatch watch;
            bool entrySeen = false;
            watch.OnChange = [&] { entrySeen = entrySeen || QFile::exists(entry); };
            std::atomic<bool> ready = false, go = false;
            std::thread maker([&] {
                ready = true;
                while (!go) {
                }
                ::mkdir(folder.c_str(), 0755);
            });
            while (!ready) {
            }
            go = true;
            const Clock::time_point due = Clock::now() + std::chrono::nanoseconds(round % 100 * 400);
            while (Clock::now() < due) {
            }
            watch.Watch({folder});
            maker.join();
            QVERIFY(Touch(entry));
            QVERIFY2(Within([&] { return entrySeen; }),
                     qPrintable(
                         QString("round %1: the entry in the folder made meanwhile went untold").arg(round)));
        }
    }
};

QTEST_GUILESS_MAIN(FolderWatchTest)
#include "FolderWatchTest.moc"
