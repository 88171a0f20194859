/*
 * Puts the writer behind recordings, the free-space rule it follows and the atomic save through
 * real files, FIFOs, links and very small disks. BatchedFile takes rows through Write and may hold
 * them until the event loop runs, so the tests let the loop turn, with QTRY macros or qWait,
 * before they look at the file. Errors come by three ways: the constructor and Close throw
 * EInOutError, while a failure in between goes to OnError. Tests that need a full disk mount one
 * with SmallDisk and are skipped where that is not possible.
 */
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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/BatchedFile.h"
#include "platform/files/Files.h"
#include "platform/files/FreeSpaceReserve.h"
#include "support/SmallDisk.h"

// The recording's file: only a regular file, its rows whole on a full disk, a write error reported once.
class BatchedFileTest : public QObject {
    Q_OBJECT

    static std::string Rows(int from, int to) {
        // Rows `from` up to but not including `to`, so Rows(0, 10) and Rows(10, 20) join without a
        // gap or a repeat. Row 0 is 35 bytes long, and rows grow with the digits of their number.
        std::string rows;
        for (int i = from; i < to; ++i)
            rows += "2026-12-15T11:30:12.345+01:00,12," + std::to_string(i) + "\n";
        return rows;
    }

private slots:
    // What is no regular file is refused when opened, with the reason, and opening never waits: a FIFO
    // without a reader would hold open for ever, and one with a reader that stops reading would hold
    // every write.
    void refusesWhatIsNoRegularFile_data() {
        // A kind is a word the test turns into a file, or, when it starts with a slash, an
        // existing path to use as it is.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("reason");
        // Passed as int, so the table needs no metatype for the enum; the test casts it back.
        const auto append = int(BatchedFile::Mode::Append), replace = int(BatchedFile::Mode::Replace);
        QTest::newRow("FIFO without a reader") << "fifo" << append << "it is a FIFO, not a regular file";
        QTest::newRow("FIFO with a reader") << "read fifo" << replace << "it is a FIFO, not a regular file";
        QTest::newRow("link to a FIFO") << "link" << append << "it is a FIFO, not a regular file";
        QTest::newRow("device") << "/dev/null" << append << "it is a device, not a regular file";
        QTest::newRow("folder") << "folder" << replace << "Is a directory";
    }
    void refusesWhatIsNoRegularFile() {
        QFETCH(QString, kind);
        QFETCH(int, mode);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        std::string path = kind.startsWith('/') ? kind.toStdString() : dir.filePath("target").toStdString();
        int reader = -1;
        if (kind.endsWith("fifo") || kind == "link") {
            const std::string fifo = dir.filePath("fifo").toStdString();
            QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
            // The relative target is resolved from the link's own folder, so "target" leads to the
            // FIFO beside it.
            if (kind == "link")
                QCOMPARE(::symlink("fifo", path.c_str()), 0);
            else
                path = fifo;
            // With O_NONBLOCK the reading end opens at once, though nobody has the FIFO open for
            // writing yet.
            if (kind == "read fifo") QVERIFY((reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK)) >= 0);
        }
        if (kind == "folder") QVERIFY(QDir(dir.path()).mkdir("target"));
        try {
            BatchedFile file(path, static_cast<BatchedFile::Mode>(mode));
            QFAIL("opened");
        } catch (const EInOutError& error) {
            QCOMPARE(QString(error.what()), QString("Cannot write \"%1\": %2").arg(path.c_str(), reason));
        }
        if (reader >= 0) {
            char byte;
            // 0 is end of file: no byte arrived and no writer is left. A writing end still open
            // would give -1 here instead.
            QCOMPARE(::read(reader, &byte, 1), ssize_t(0));
            ::close(reader);
        }
    }

    // Once on the disk, a long recording's pages leave the page cache: a fast line writes gigabytes, and
    // a cache full of them makes every later write wait for room (and pushes out everything else).
    void writtenPagesLeaveTheCache() {
        // Next to the test, not in TMPDIR: tmpfs pages are the file itself and stay.
        const QString dir = QDir::currentPath();
        // Asks for the file system type of the folder the file will be in.
        struct statfs fs {};
        QCOMPARE(::statfs(dir.toLocal8Bit().constData(), &fs), 0);
        if (fs.f_type == TMPFS_MAGIC) QSKIP("the test's folder is on tmpfs");
        const std::string path = (dir + "/BatchedFileTest-cache.csv").toStdString();
        ::unlink(path.c_str());
        // About 7.9 MB, enough pages for the shares below to mean something.
        const std::string rows = Rows(0, 200000);
        BatchedFile file(path, BatchedFile::Mode::CreateNew);
        file.Write(rows);
        // The share of the file's pages now in the page cache. Mapping the file does not load it,
        // and the pages are never touched, so mincore reports the state without changing it.
        const auto residentShare = [&path, &rows] {
            const int fd = ::open(path.c_str(), O_RDONLY);
            void* map = ::mmap(nullptr, rows.size(), PROT_READ, MAP_SHARED, fd, 0);
            const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
            // One byte per page, rounded up so that a last, partly filled page counts too.
            std::vector<unsigned char> resident((rows.size() + page - 1) / page);
            ::mincore(map, rows.size(), resident.data());
            ::munmap(map, rows.size());
            ::close(fd);
            // Only the lowest bit of each byte says whether the page is resident.
            return static_cast<double>(std::count_if(resident.begin(), resident.end(),
                                                     [](unsigned char r) { return r & 1; })) /
                   static_cast<double>(resident.size());
        };
        // The pages have to be seen in the cache first; otherwise a low share later would prove
        // nothing.
        QVERIFY(residentShare() > 0.5);
        QTRY_VERIFY_WITH_TIMEOUT(residentShare() < 0.1, 5000);
        file.Close();
        QFile written(QString::fromStdString(path));
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Dropping pages must lose no data, so the content is compared in full after Close.
        QVERIFY(written.readAll() == QByteArray::fromStdString(rows));
        ::unlink(path.c_str());
    }

    // A full disk cuts a write short: the file ends with the last whole row, whether the batch was
    // written while running (told once, from the event loop, and what comes after is dropped) or at
    // Close (which throws it). Rows are what each Write was: one may hold a line break, quoted.
    void fullDiskEndsWithTheLastWholeRow_data() {
        QTest::addColumn<bool>("atClose");
        QTest::newRow("while running") << false;
        QTest::newRow("at close") << true;
    }
    void fullDiskEndsWithTheLastWholeRow() {
        QFETCH(bool, atClose);
        // The small disk is less than the rows sent before Close, about 33 KB; the large one is
        // less than the 1 MB or so sent while running.
        SmallDisk disk(atClose ? 16 * 1024 : 256 * 1024);
        if (!disk.Made()) QSKIP("no mount namespace to be had");
        const std::string path = disk.Path("run.csv").toStdString();
        std::vector<std::string> rows;
        // Every seventh row holds a quoted line break. Cutting the file back to its last line feed
        // could leave half of such a row, so the writer has to know where each Write ended.
        for (int i = 0; i < 30000; ++i)
            rows.push_back(i % 7 == 3 ? "t," + std::to_string(i) + ",\"#A\nB\",\n" : Rows(i, i + 1));
        // These disks are far smaller than the 256 MiB normally kept free, so without UseAll the
        // constructor would refuse them.
        BatchedFile file(path, BatchedFile::Mode::CreateNew, BatchedFile::FreeSpace::UseAll);
        std::vector<std::string> errors;
        file.OnError = [&errors](const EInOutError& error) { errors.push_back(error.what()); };
        std::string sent;
        const size_t count = atClose ? 1000 : rows.size();
        for (size_t i = 0; i < count; ++i) {
            file.Write(rows[i]);
            sent += rows[i];
        }
        // For the case at close the rows must stay under 64 KiB, so that they are still held in
        // memory and the error comes from Close.
        QVERIFY(sent.size() < 64 * 1024 || !atClose);
        const QString expected = QString("Cannot write \"%1\": No space left on device").arg(path.c_str());
        if (atClose) {
            try {
                file.Close();
                QFAIL("Close did not throw");
            } catch (const EInOutError& error) {
                QCOMPARE(error.OsError(), ENOSPC);
                QCOMPARE(QString(error.what()), expected);
            }
        } else {
            // Though the disk is already too small for what was sent, OnError may not be called
            // from inside Write; it comes once the event loop runs.
            QVERIFY(errors.empty());
            QTRY_COMPARE(errors.size(), size_t(1));
            QCOMPARE(QString::fromStdString(errors[0]), expected);
            // Rows after the failure are dropped. The wait is longer than the half second between
            // two writes, so a second report would have come by then.
            file.Write(Rows(0, 5000));
            QTest::qWait(700);
            QCOMPARE(errors.size(), size_t(1));
        }
        QVERIFY(!file.IsOpen());
        QFile written(QString::fromStdString(path));
        QVERIFY(written.open(QIODevice::ReadOnly));
        const std::string kept = written.readAll().toStdString();
        // Something was kept and something was cut; without both, the comparison below would be
        // empty.
        QVERIFY(kept.size() > 1000 && kept.size() < sent.size());
        size_t whole = 0;
        // Adds up whole rows until they reach the kept size. The sums match only if the file ends
        // between two rows: with two rows of 35 bytes and 50 kept, the sum would be 70.
        for (size_t i = 0; whole < kept.size(); ++i) whole += rows[i].size();
        QCOMPARE(kept.size(), whole);
        QVERIFY(kept == sent.substr(0, whole));
    }

    // A file whose name is gone keeps nothing once closed: a write error at the next half second.
    void removedFileIsAWriteError_data() {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file removed") << false;
        QTest::newRow("folder removed") << true;
    }
    void removedFileIsAWriteError() {
        QFETCH(bool, folder);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("runs"));
        const QString path = dir.filePath("runs/run.csv");
        BatchedFile file(path.toStdString(), BatchedFile::Mode::CreateNew);
        std::vector<std::string> errors;
        file.OnError = [&errors](const EInOutError& error) { errors.push_back(error.what()); };
        file.Write(Rows(0, 10));
        // Waits until the first rows are in the file, so that the removal hits one with content.
        QTRY_COMPARE(QFileInfo(path).size(), qint64(Rows(0, 10).size()));
        // Writing to a removed file still succeeds through the open descriptor, so the loss can
        // only be noticed by looking at the name.
        QVERIFY(folder ? QDir(dir.filePath("runs")).removeRecursively() : QFile::remove(path));
        file.Write(Rows(10, 20));
        QTRY_COMPARE(errors.size(), size_t(1));
        QCOMPARE(QString::fromStdString(errors[0]),
                 QString("Cannot write \"%1\": the file was removed, or its folder was, and the rows in it "
                         "are lost")
                     .arg(path));
        QVERIFY(!file.IsOpen());
    }

    // The room kept free: the larger of 256 MiB and 2 %, and how far a writer may go before it looks again.
    void freeSpaceReserve_data() {
        QTest::addColumn<quint64>("total");
        QTest::addColumn<quint64>("free");
        QTest::addColumn<quint64>("reserve");
        QTest::addColumn<quint64>("beforeLook");
        constexpr quint64 MiB = 1024 * 1024, GiB = 1024 * MiB;
        // 2 % of 10 GiB is about 205 MiB, so the 256 MiB apply. 300 - 256 leaves 44 MiB above the
        // reserve, and the writer may use half of that, 22 MiB, before it looks again.
        QTest::newRow("small disk, 256 MiB") << 10 * GiB << 300 * MiB << 256 * MiB << 22 * MiB;
        QTest::newRow("at the reserve") << 10 * GiB << 256 * MiB << 256 * MiB << quint64(0);
        QTest::newRow("a byte below") << 10 * GiB << 256 * MiB - 1 << 256 * MiB << quint64(0);
        QTest::newRow("smaller than its reserve") << 100 * MiB << 100 * MiB << 256 * MiB << quint64(0);
        // 2 % of 1000 GiB is 20 GiB, more than 256 MiB. Of the 4 GiB above it, half may be written
        // before the next look.
        QTest::newRow("large disk, 2 %") << 1000 * GiB << 24 * GiB << 20 * GiB << 2 * GiB;
        QTest::newRow("2 % just below") << 1000 * GiB << 20 * GiB - 1 << 20 * GiB << quint64(0);
    }
    void freeSpaceReserve() {
        QFETCH(quint64, total);
        QFETCH(quint64, free);
        QFETCH(quint64, reserve);
        QFETCH(quint64, beforeLook);
        QCOMPARE(quint64(FreeSpaceReserve::For(total)), reserve);
        // Exactly at the reserve is not below it, but nothing may be written without another look.
        QCOMPARE(FreeSpaceReserve::Below(free, total), free < reserve);
        QCOMPARE(quint64(FreeSpaceReserve::BytesBeforeNextLook(free, total)), beforeLook);
    }

    // A disk already below its reserve is refused at the start, and a file it was to replace is kept.
    void diskBelowItsReserveIsRefused_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("new file") << int(BatchedFile::Mode::CreateNew);
        QTest::newRow("replacing") << int(BatchedFile::Mode::Replace);
    }
    void diskBelowItsReserveIsRefused() {
        QFETCH(int, mode);
        // 1 MiB is below the reserve from the start, whatever the file system takes for itself;
        // the message may therefore name 0 or 1 MiB.
        SmallDisk disk(1024 * 1024);
        if (!disk.Made()) QSKIP("no mount namespace to be had");
        const QString path = disk.Path("run.csv");
        const bool replacing = mode == int(BatchedFile::Mode::Replace);
        if (replacing) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("kept\n");
        }
        try {
            BatchedFile file(path.toStdString(), static_cast<BatchedFile::Mode>(mode));
            QFAIL("opened");
        } catch (const EInOutError& error) {
            QCOMPARE(error.OsError(), ENOSPC);
            const QRegularExpression reason(
                "^Cannot write \"(.*)\": only [01] MiB are free on its disk, "
                "and 256 MiB are kept free$");
            const auto match = reason.match(error.what());
            QVERIFY2(match.hasMatch(), error.what());
            QCOMPARE(match.captured(1), path);
        }
        QFile left(path);
        // The old content shows that the room is checked before the file is emptied. A new file
        // must not be left behind, not even empty.
        if (replacing) {
            QVERIFY(left.open(QIODevice::ReadOnly));
            QCOMPARE(left.readAll(), QByteArray("kept\n"));
        } else {
            QVERIFY(!left.exists());
        }
    }

    // A save replaces the file the name leads to, as it was, or refuses it with the reason and leaves it
    // as it is; CheckWritable gives the same answer before anything is written. Nothing is left beside.
    void savesKeepTheFileTheyReplace_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // An empty reason means that the save has to succeed; otherwise it is the text after
        // "Cannot write ...: ".
        QTest::newRow("0600 file") << "0600"
                                   << "";
        QTest::newRow("another user's file") << "owner"
                                             << "";
        QTest::newRow("symlink") << "link"
                                 << "";
        QTest::newRow("symlink to a new file") << "dangling"
                                               << "";
        // 255 bytes is the longest name Linux file systems commonly allow, so a temporary name
        // made by adding to this one would not fit.
        QTest::newRow("255-character name") << "long"
                                            << "";
        QTest::newRow("hard link") << "hard"
                                   << "it has 2 hard links, and a new file would leave the others on the "
                                      "old content";
        QTest::newRow("FIFO") << "fifo"
                              << "it is a FIFO, not a regular file";
        QTest::newRow("folder") << "folder"
                                << "Is a directory";
        QTest::newRow("read-only file") << "0444"
                                        << "Permission denied";
    }
    void savesKeepTheFileTheyReplace() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // Only root can give a file away, and root is not held back by file modes, so these two
        // kinds cannot both be tested in one run.
        if (kind == "owner" && ::geteuid() != 0) QSKIP("giving a file away needs root");
        if (kind == "0444" && ::geteuid() == 0) QSKIP("root may write any file");
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("data"));
        const auto at = [&dir](const QString& name) { return dir.filePath(name).toStdString(); };
        std::string path = at("report.xml");
        // The file whose content the save is to replace.
        std::string target = path;
        // Makes an old file with exactly this mode. fchmod is needed because open applies the
        // umask to the mode it is given. A failing check returns from the lambda only, not from
        // the test.
        const auto writeOld = [](const std::string& file, mode_t mode) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, "old\n", 4), ssize_t(4));
            QCOMPARE(::fchmod(fd, mode), 0);
            ::close(fd);
        };
        if (kind == "0600" || kind == "0444" || kind == "owner") writeOld(path, kind == "0444" ? 0444 : 0600);
        if (kind == "owner") QCOMPARE(::chown(path.c_str(), 4321, 4322), 0);
        // Path and target part here: the save is given the link, and the content is expected in
        // the file it leads to. For "dangling" that file does not exist yet, only its folder.
        if (kind == "link" || kind == "dangling") {
            target = at("data/real.xml");
            if (kind == "link") writeOld(target, 0640);
            QCOMPARE(::symlink("data/real.xml", path.c_str()), 0);
        }
        // 251 characters and ".xml" make 255.
        if (kind == "long") path = target = at(QString(251, 'r') + ".xml");
        if (kind == "hard") {
            writeOld(at("data/other.xml"), 0644);
            QCOMPARE(::link(at("data/other.xml").c_str(), path.c_str()), 0);
        }
        if (kind == "fifo") QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        if (kind == "folder") QVERIFY(QDir(dir.path()).mkdir("report.xml"));
        struct stat before {};
        // stat follows links, so this describes the target. It fails for "dangling" and "long",
        // which have no earlier mode or owner to compare.
        const bool existed = ::stat(target.c_str(), &before) == 0;

        // Runs a save and returns why it was refused, without the common start, or an empty string
        // if it went through. A message with another start is returned whole, so the comparison
        // shows it.
        const auto refusal = [&path](const std::function<void()>& save) {
            try {
                save();
                return QString();
            } catch (const EInOutError& error) {
                const QString start = QString("Cannot write \"%1\": ").arg(path.c_str());
                return QString(error.what()).startsWith(start) ? QString(error.what()).mid(start.size())
                                                               : QString(error.what());
            }
        };
        // Asked first, while the old file is still in place, and it must give the very answer the
        // save gives next.
        QCOMPARE(refusal([&path] { Files::CheckWritable(path); }), reason);
        QCOMPARE(refusal([&path] { Files::WriteAtomically(path, "<new/>\n"); }), reason);

        struct stat after {};
        QCOMPARE(::stat(target.c_str(), &after), 0);
        QFile written(QString::fromStdString(target));
        if (reason.isEmpty()) {
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(written.readAll(), QByteArray("<new/>\n"));
            // The content is new, but the mode and the owner have to be those of the old file.
            if (existed) {
                QCOMPARE(after.st_mode, before.st_mode);
                QCOMPARE(after.st_uid, before.st_uid);
                QCOMPARE(after.st_gid, before.st_gid);
            }
            struct stat link {};
            // lstat looks at the name itself: a link must still be a link, not replaced by a
            // regular file.
            QCOMPARE(::lstat(path.c_str(), &link), 0);
            QCOMPARE(S_ISLNK(link.st_mode), kind == "link" || kind == "dangling");
        } else {
            // Left as it was: the same file, kind and content.
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_mode, before.st_mode);
            // Only a regular file is read back; opening a FIFO without a writer would wait for
            // ever.
            if (S_ISREG(after.st_mode)) {
                QVERIFY(written.open(QIODevice::ReadOnly));
                QCOMPARE(written.readAll(), QByteArray("old\n"));
            }
        }
        // Looks beside the target rather than the link, which is the data folder for the two
        // symlink kinds. Hidden and System make the list include names with a leading dot and
        // special files.
        QDir folder(QString::fromStdString(target.substr(0, target.find_last_of('/'))));
        QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden | QDir::System).filter(".tlv-"), QStringList());
    }
};

QTEST_GUILESS_MAIN(BatchedFileTest)
#include "BatchedFileTest.moc"
