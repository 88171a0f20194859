/*
 * Checks the decisions behind following a board that goes away and returns: which name identifies
 * it, what name to show afterwards, when to try the port again, and whether a network server has
 * refused a second client. Each decision is a function or small object fed with plain values, so
 * no device or socket is opened. Time is passed in as milliseconds or returned as a pause, never
 * waited for, which lets limits be tested to the millisecond. ReturnPolicy and NetworkRetry keep
 * state between calls, so each test builds its own.
 */
#include <QtTest>
#include <cerrno>

#include "link/BoardIdentity.h"
#include "link/NetworkRetry.h"
#include "link/PortInUseNotice.h"
#include "link/ReturnPolicy.h"

// Lets the enums be stored as columns of the data tables and fetched again by QFETCH and QTEST.
Q_DECLARE_METATYPE(BoardIdentity::Kind)
Q_DECLARE_METATYPE(ReturnPolicy::Outcome)
Q_DECLARE_METATYPE(InUseNotice)

namespace {
const std::string kAcm0 = "/dev/ttyACM0";
// udev builds by-id names from what the device reports about itself, including its serial number,
// and by-path names from the socket it is plugged into. The first follows a board to another
// socket; the second does not.
const std::string kById = "/dev/serial/by-id/usb-Tolvane_Board_0042-if00";
const std::string kByPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0";
}  // namespace

class BoardFollowLogicTest : public QObject {
    Q_OBJECT
private slots:
    void identity_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("folderEntry");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("hasById");
        QTest::addColumn<bool>("hasByPath");
        QTest::addColumn<BoardIdentity::Kind>("kind");
        QTest::addColumn<QString>("name");
        using K = BoardIdentity::Kind;
        QTest::newRow("serial number first") << "ttyACM0" << false << "/dev/ttyACM0" << true << true
                                             << K::SerialNumber << QString::fromStdString(kById);
        // The serial number outranks the port-folder name as well, so the board is recognised even
        // if that name is gone or points elsewhere.
        QTest::newRow("even when opened by a port-folder name")
            << "COM1" << true << "/dev/ttyACM0" << true << false << K::SerialNumber
            << QString::fromStdString(kById);
        QTest::newRow("the socket without a serial number")
            << "ttyACM0" << false << "/dev/ttyACM0" << false << true << K::UsbSocket
            << QString::fromStdString(kByPath);
        // With no udev link the port-folder name itself is the identity, not /dev/pts/4, since a
        // returning board may get another number there.
        QTest::newRow("a port-folder name, wherever it points later")
            << "COM1" << true << "/dev/pts/4" << false << false << K::PortName << "COM1";
        QTest::newRow("a device without udev links")
            << "ttyS0" << false << "/dev/ttyS0" << false << false << K::DevicePath << "/dev/ttyS0";
        // Pseudo-terminal numbers are handed out anew, so the same path later may belong to
        // something else; the kind is None and the name empty.
        QTest::newRow("a pseudo-terminal by its own name never returns")
            << "/dev/pts/4" << false << "/dev/pts/4" << false << false << K::None << "";
    }
    void identity() {
        QFETCH(QString, port);
        QFETCH(bool, folderEntry);
        QFETCH(QString, device);
        QFETCH(bool, hasById);
        QFETCH(bool, hasByPath);
        OpenedDevice opened{port.toStdString(), folderEntry, device.toStdString(), {}, {}};
        // Two links are given and the first is expected, so the choice depends on the order of the
        // list.
        if (hasById) opened.byId = {kById, kById + "-2"};
        if (hasByPath) opened.byPath = {kByPath};
        const BoardIdentity identity = IdentifyBoard(opened);
        QTEST(identity.kind, "kind");
        QTEST(QString::fromStdString(identity.name), "name");
    }

    void portNameOnReturn_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("folderEntry");
        QTest::addColumn<QString>("returnedAs");
        QTest::addColumn<QString>("shown");
        // The name keeps the form in which the port was opened: a bare name stays bare, and a full
        // path stays a full path.
        QTest::newRow("kernel name follows") << "ttyACM0" << false << "/dev/ttyACM1"
                                             << "ttyACM1";
        QTest::newRow("path follows") << "/dev/ttyACM0" << false << "/dev/ttyACM1"
                                      << "/dev/ttyACM1";
        QTest::newRow("port-folder name stays") << "COM1" << true << "/dev/ttyACM1"
                                                << "COM1";
        QTest::newRow("same device, same name") << "ttyACM0" << false << "/dev/ttyACM0"
                                                << "ttyACM0";
        // This device lies in a subfolder, so cutting off "/dev/" would leave "usb/acm1"; the full
        // path is shown instead.
        QTest::newRow("outside /dev itself") << "ttyACM0" << false << "/dev/usb/acm1"
                                             << "/dev/usb/acm1";
    }
    void portNameOnReturn() {
        QFETCH(QString, port);
        QFETCH(bool, folderEntry);
        QFETCH(QString, returnedAs);
        const OpenedDevice opened{port.toStdString(), folderEntry, kAcm0, {kById}, {}};
        QTEST(QString::fromStdString(PortNameOnReturn(opened, returnedAs.toStdString())), "shown");
    }

    void retries_data() {
        QTest::addColumn<int>("osError");
        QTest::addColumn<ReturnPolicy::Outcome>("outcome");
        QTest::addColumn<qint64>("msSinceChange");
        QTest::addColumn<qint64>("next");
        QTest::addColumn<QString>("reason");
        using O = ReturnPolicy::Outcome;
        // A next of -1 stands for no value: no further attempt is scheduled by time.
        QTest::newRow("opened: done") << 0 << O::Opened << qint64(0) << qint64(-1) << "";
        QTest::newRow("absent: wait for a change") << ENOENT << O::Absent << qint64(0) << qint64(-1) << "";
        QTest::newRow("node without device") << ENXIO << O::Absent << qint64(0) << qint64(-1) << "";
        QTest::newRow("server not there") << ECONNREFUSED << O::Absent << qint64(0) << qint64(-1) << "";
        QTest::newRow("server silent") << ETIMEDOUT << O::Absent << qint64(0) << qint64(-1) << "";
        QTest::newRow("udev still setting the mode")
            << EACCES << O::Denied << qint64(200) << qint64(100) << "no permission to open it";
        // The pause depends on the time since the last change: 100 ms up to 4999 ms, and 1000 ms
        // from 5000 ms on, which the next row checks. A short hold is thus retried quickly and a
        // long one does not cause constant attempts.
        QTest::newRow("busy a moment")
            << EBUSY << O::InUse << qint64(4999) << qint64(100) << "in use by another program";
        // EAGAIN counts as in use just as EBUSY does; it is what a non-blocking flock reports when
        // another program holds the lock.
        QTest::newRow("held by another program")
            << EAGAIN << O::InUse << qint64(5000) << qint64(1000) << "in use by another program";
        QTest::newRow("settings refused")
            << EINVAL << O::Failed << qint64(9000) << qint64(1000) << "it does not open";
    }
    void retries() {
        QFETCH(int, osError);
        QFETCH(qint64, msSinceChange);
        QTEST(ReturnPolicy::Classify(osError), "outcome");
        ReturnPolicy policy;
        // Sets the moment from which the quick retries are counted. It is not zero, so a policy
        // that took the attempt's time for the time since the change would give 1000 instead of
        // 100 in the rows within the first five seconds.
        policy.Changed(10'000);
        const std::optional<int64_t> next =
            policy.AfterAttempt(ReturnPolicy::Classify(osError), 10'000 + msSinceChange);
        QTEST(qint64(next.value_or(-1)), "next");
        QTEST(QString::fromStdString(policy.Reason()), "reason");
    }

    // A network port is tried on a clock: soon, then less often, never more than a few seconds apart.
    void networkRetryPauseGrowsToItsLimit() {
        NetworkRetry retry;
        QList<qint64> pauses;
        // The pause doubles from 250 to 2000; the next doubling would give 4000 and is cut to
        // 3000, where it stays.
        for (int i = 0; i < 6; ++i) pauses << retry.AfterFailure();
        QCOMPARE(pauses, (QList<qint64>{250, 500, 1000, 2000, 3000, 3000}));
        // After a reset the next failure starts at 250 again, so an earlier long outage does not
        // slow down the next return.
        retry.Reset();
        QCOMPARE(retry.AfterFailure(), qint64(250));
    }

    // ser2net's notice to a second client, told from a board's bytes as they arrive.
    void inUseNotice_data() {
        QTest::addColumn<QString>("held");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<InUseNotice>("verdict");
        QTest::newRow("nothing yet") << "" << false << InUseNotice::MayBe;
        // While the connection is open, a beginning of the notice decides nothing, so the bytes
        // must be held back until more arrive or it closes.
        QTest::newRow("part of it") << "Port alr" << false << InUseNotice::MayBe;
        QTest::newRow("all, then closed") << "Port already in use\r\n" << true << InUseNotice::Seen;
        QTest::newRow("cut before the line end") << "Port already in use" << true << InUseNotice::Seen;
        QTest::newRow("a board's reply") << "#!12" << false << InUseNotice::Not;
        // One byte beyond the notice settles it as board data at once, without waiting for the
        // close.
        QTest::newRow("more than the notice") << "Port already in use\r\n#" << false << InUseNotice::Not;
        QTest::newRow("closed after a part") << "Port al" << true << InUseNotice::Not;
        QTest::newRow("closed with nothing") << "" << true << InUseNotice::Not;
    }
    void inUseNotice() {
        QFETCH(QString, held);
        QFETCH(bool, closed);
        QTEST(CheckInUseNotice(held.toStdString(), closed), "verdict");
    }

    void reasonGoesOnceTheBoardIsAway() {
        ReturnPolicy policy;
        // Changed is not called first, so this also covers an attempt on a fresh policy.
        policy.AfterAttempt(ReturnPolicy::Outcome::InUse, 0);
        QVERIFY(!policy.Reason().empty());
        // Once the board is absent there is no next time, although the attempt before it had found
        // the port in use.
        QVERIFY(!policy.AfterAttempt(ReturnPolicy::Outcome::Absent, 100));
        QVERIFY(policy.Reason().empty());
    }
};

QTEST_APPLESS_MAIN(BoardFollowLogicTest)
#include "BoardFollowLogicTest.moc"
