#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/BatchedFile.h"

// The recording's file: the bytes reach it whole and in order however slowly it takes them, and a write
// error is reported once.
class BatchedFileTest : public QObject {
    Q_OBJECT

    static std::string Rows(int from, int to) {
        std::string rows;
        for (int i = from; i < to; ++i)
            rows += "2026-12-15T11:30:12.345+01:00,12," + std::to_string(i) + "\n";
        return rows;
    }

private slots:
    // A reader much slower than the console: Write waits for it rather than dropping bytes or queueing
    // them without end.
    void slowReaderGetsEveryByteInOrder() {
        QTemporaryDir dir;
        const std::string fifo = dir.filePath("slow").toStdString();
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        // Opened for reading first, so that opening it for writing does not wait.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        ::fcntl(reader, F_SETFL, 0);
        constexpr int kRows = 400000;
        const std::string sent = Rows(0, kRows);
        QVERIFY(sent.size() > 3 * 4 * 1024 * 1024);
        std::string got;
        std::thread slow([&] {
            char chunk[64 * 1024];
            for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) {
                got.append(chunk, static_cast<size_t>(n));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });

        int errors = 0;
        {
            BatchedFile file(fifo, BatchedFile::Mode::Append);
            file.OnError = [&errors](const EInOutError&) { ++errors; };
            for (size_t at = 0; at < sent.size(); at += 4000)
                file.Write(std::string_view(sent).substr(at, 4000));
            file.Close();
        }
        slow.join();
        QCOMPARE(errors, 0);
        ::close(reader);
        QCOMPARE(got.size(), sent.size());
        QVERIFY(got == sent);
    }

    // Once on the disk, a long recording's pages leave the page cache: a fast line writes gigabytes, and
    // a cache full of them makes every later write wait for room (and pushes out everything else).
    void writtenPagesLeaveTheCache() {
        // Next to the test, not in TMPDIR: tmpfs pages are the file itself and stay.
        const QString dir = QDir::currentPath();
        struct statfs fs {};
        QCOMPARE(::statfs(dir.toLocal8Bit().constData(), &fs), 0);
        if (fs.f_type == TMPFS_MAGIC) QSKIP("the test's folder is on tmpfs");
        const std::string path = (dir + "/BatchedFileTest-cache.csv").toStdString();
        ::unlink(path.c_str());
        const std::string rows = Rows(0, 200000);
        BatchedFile file(path, BatchedFile::Mode::CreateNew);
        file.Write(rows);
        const auto residentShare = [&path, &rows] {
            const int fd = ::open(path.c_str(), O_RDONLY);
            void* map = ::mmap(nullptr, rows.size(), PROT_READ, MAP_SHARED, fd, 0);
            const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
            std::vector<unsigned char> resident((rows.size() + page - 1) / page);
            ::mincore(map, rows.size(), resident.data());
            ::munmap(map, rows.size());
            ::close(fd);
            return static_cast<double>(std::count_if(resident.begin(), resident.end(),
                                                     [](unsigned char r) { return r & 1; })) /
                   static_cast<double>(resident.size());
        };
        QVERIFY(residentShare() > 0.5);
        QTRY_VERIFY_WITH_TIMEOUT(residentShare() < 0.1, 5000);
        file.Close();
        QFile written(QString::fromStdString(path));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll() == QByteArray::fromStdString(rows));
        ::unlink(path.c_str());
    }

    // A full disk: told once from the event loop, not from inside Write, the file closed; what comes
    // after is dropped without another report.
    void writeErrorIsToldOnce() {
        if (!QFile::exists("/dev/full")) QSKIP("no /dev/full");
        BatchedFile file("/dev/full", BatchedFile::Mode::Append);
        std::vector<std::string> errors;
        file.OnError = [&errors](const EInOutError& error) { errors.push_back(error.what()); };
        for (int i = 0; i < 40; ++i) file.Write(Rows(i * 1000, i * 1000 + 1000));
        QTRY_COMPARE(errors.size(), size_t(1));
        QCOMPARE(QString::fromStdString(errors[0]),
                 QString("Cannot write \"/dev/full\": No space left on device"));
        QVERIFY(!file.IsOpen());
        file.Write(Rows(0, 5000));
        QTest::qWait(700);
        QCOMPARE(errors.size(), size_t(1));
    }

    // Closing before any batch was written still finds the error: Close reports it itself.
    void closeThrowsTheWriteError() {
        if (!QFile::exists("/dev/full")) QSKIP("no /dev/full");
        BatchedFile file("/dev/full", BatchedFile::Mode::Append);
        bool told = false;
        file.OnError = [&told](const EInOutError&) { told = true; };
        file.Write("time,elapsed_ms,frame,value\n");
        try {
            file.Close();
            QFAIL("Close did not throw");
        } catch (const EInOutError& error) {
            QCOMPARE(error.OsError(), ENOSPC);
        }
        QVERIFY(!told);
        QVERIFY(!file.IsOpen());
    }
};

QTEST_GUILESS_MAIN(BatchedFileTest)
#include "BatchedFileTest.moc"
