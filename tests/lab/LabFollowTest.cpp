// The console following its board on the kernel's real cdc_acm driver: run inside the virtual-machine
// lab (tests/lab/follow.sh), where unplugging unbinds a USB CDC-ACM gadget and the simulated board
// serves the gadget's end, /dev/ttyGS0. Prints the time from the node's return to the first frame
// logged. (The CPU used while waiting is measured natively: EndToEndBench --waiting.)
#include <fcntl.h>
#include <unistd.h>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "console/BoardFollowing.h"
#include "console/DataKeeping.h"
#include "support/ConsoleFixture.h"
#include "support/ModalBoxes.h"

namespace {
const QString kAcm0 = "/dev/ttyACM0";
const QString kById = "/dev/serial/by-id/usb-Tolvane_Lab_board_LAB0001-if00";

QString Env(const char* name) {
    return qEnvironmentVariable(name);
}

int OpenDescriptors() {
    return int(
        QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

long ResidentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Numbers of the value frames in a recording, with -1 for each gap mark.
QList<long> RecordedValues(const QString& path) {
    QFile file(path);
    QList<long> values;
    if (!file.open(QIODevice::ReadOnly)) return values;
    for (const QByteArray& row : file.readAll().split('\n')) {
        const QList<QByteArray> fields = row.split(',');
        if (fields.size() != 4) continue;
        if (fields[2].startsWith("board lost") || fields[2].startsWith("board back")) values << -1;
        if (fields[2].startsWith("#!") && !fields[3].isEmpty()) values << fields[3].toLong();
    }
    return values;
}
}  // namespace

class LabFollowTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;
    QProcess m_board;
    std::unique_ptr<ModalBoxes> m_boxes;
    QString m_port = "ttyACM0";
    QStringList m_boardOptions;
    int m_stalls = 0;

    bool Lab(const QString& verb, const QStringList& args = {}) {
        return QProcess::execute(Env("TOLVANE_LAB_SCRIPT"), QStringList{verb} + args) == 0;
    }
    bool StartBoardProcess() {
        // Its lines (serving, hung up) go to the test's output, beside the test's own.
        m_board.setProcessChannelMode(QProcess::ForwardedChannels);
        m_board.start(Env("TOLVANE_BOARD_SIM"), QStringList{"--device", "/dev/ttyGS0"} + m_boardOptions);
        if (!m_board.waitForStarted()) return false;
        QTest::qWait(500);
        return true;
    }
    void StartBoard(const QStringList& options) {
        m_boardOptions = options;
        QVERIFY(StartBoardProcess());
    }
    bool FramesWithin(int before, int ms) {
        QElapsedTimer waited;
        waited.start();
        while (Lines() == before && waited.elapsed() < ms) QTest::qWait(1);
        return Lines() != before;
    }
    QString BoxesBesidesSetup() const {
        QStringList boxes;
        for (const ModalBoxes::Box& box : m_boxes->Seen())
            if (box.title != "Setup") boxes << QString("\"%1\": \"%2\"").arg(box.title, box.text);
        return boxes.join("; ");
    }
    QString Title() const { return QString::fromStdString(Form1->Caption()); }
    int Lines() const { return Form1->mmResponse->Lines()->Count(); }
    // Through Setup, as an operator opens it.
    void OpenThroughSetup(const QString& port) {
        m_port = port;
        QTest::mouseClick(Form1->btConnect->Handle(), Qt::LeftButton);
        QVERIFY(Form1->ComPort1->Connected());
    }
    // Unplugs, waits, plugs back; returns ms from the node's return to the first frame logged after it.
    qint64 Replug(int gapMs, const QString& node = kAcm0) {
        if (!Lab("unplug")) return -1;
        QElapsedTimer gap;
        gap.start();
        while (Form1->ComPort1->Connected() && gap.elapsed() < 5000) QTest::qWait(10);
        if (Form1->ComPort1->Connected()) return -2;
        QTest::qWait(std::max<int>(0, gapMs - int(gap.elapsed())));
        const int before = Lines();
        if (!Lab("plug")) return -3;
        QElapsedTimer since;
        since.start();
        while (!QFile::exists(node) && since.elapsed() < 15000) QTest::qWait(1);
        since.start();
        if (FramesWithin(before, 10000)) return since.elapsed();
        qWarning("no frame 10 s after %s returned; the port is %s, title \"%s\"", qPrintable(node),
                 Form1->ComPort1->Connected() ? "open" : "closed", qPrintable(Title()));
        if (!Form1->ComPort1->Connected() || Form1->Following().Waiting()) return -4;
        // Now and then the gadget's end takes writes after a replug and passes nothing on, whatever the
        // host does; a board started afresh there shows whether the console is listening.
        m_board.terminate();
        m_board.waitForFinished();
        if (!StartBoardProcess()) return -5;
        if (!FramesWithin(before, 10000)) return -6;
        qWarning("the board's end of the lab cable stalled; the console took frames once it was restarted");
        ++m_stalls;
        return since.elapsed();
    }

private slots:
    void init() {
        qputenv("TOLVANE_PORT_DIR", m_folder.path().toLocal8Bit());
        CreateMainWindow();
        m_boxes = std::make_unique<ModalBoxes>();
        m_boxes->onBox = [this](QWidget* box) {
            if (box->windowTitle() != "Setup") return;
            auto* ports = box->findChild<QComboBox*>("Port");
            ports->setCurrentIndex(ports->findText(m_port));
            QTest::keyClick(box, Qt::Key_Return);
        };
    }
    void cleanup() {
        m_boxes.reset();
        DestroyMainWindow();
        m_board.terminate();
        m_board.waitForFinished();
        // The next test starts from the board plugged in as ttyACM0, whatever this one left.
        if (!QFile::exists(kAcm0)) Lab("unplug");
        Lab("plug");
        Lab("wait-node", {kAcm0, "15"});
    }

    void traceGoesOnAcrossAReplugWithoutTheOperator() {
        StartBoard({});
        OpenThroughSetup("ttyACM0");
        const QString record = m_folder.filePath("run.csv");
        Form1->Keeping().StartRecording(record.toStdString(), false);
        Form1->lbedTime->SetText("100");
        QTest::mouseClick(Form1->btAIS->Handle(), Qt::LeftButton);
        QTest::mouseClick(Form1->btAutoRepeat->Handle(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Lines() > 10, 5000);

        QVERIFY(Lab("unplug"));
        QTRY_VERIFY_WITH_TIMEOUT(!Form1->ComPort1->Connected(), 5000);
        QVERIFY2(Title().contains("waiting for the board on ttyACM0 since"), qPrintable(Title()));
        // The dead device is let go at once, so the board can come back under its name.
        for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot))
            QVERIFY2(!fd.symLinkTarget().startsWith(kAcm0), qPrintable(fd.symLinkTarget()));
        QTest::qWait(3000);
        const int before = Lines();
        QVERIFY(Lab("plug"));
        QTRY_VERIFY_WITH_TIMEOUT(Form1->ComPort1->Connected(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(Lines() > before + 5, 5000);
        QCOMPARE(Form1->ComPort1->Port, std::string("ttyACM0"));
        QCOMPARE(Title(), QString("Tolvane test — recording"));
        QVERIFY2(m_boxes->Seen().size() == 1, "only Setup was shown");
        Form1->Keeping().StopRecording();
        const QList<long> values = RecordedValues(record);
        QVERIFY2(values.count(-1) == 2, "a lost and a back mark");
        QVERIFY(values.indexOf(-1) > 5 && values.lastIndexOf(-1) < values.size() - 5);
    }

    void followsTheBoardByIdWhenItsNameMoves_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("portOnReturn");
        QTest::newRow("device name") << "ttyACM0"
                                     << "ttyACM1";
        // As an installation names it: the entry keeps its name and its link to the old device.
        QTest::newRow("port folder entry") << "COM1"
                                           << "COM1";
    }
    void followsTheBoardByIdWhenItsNameMoves() {
        QFETCH(QString, port);
        QFETCH(QString, portOnReturn);
        const QString entry = m_folder.filePath("COM1");
        QFile::remove(entry);
        QVERIFY(QFile::link(kAcm0, entry));
        StartBoard({});
        OpenThroughSetup(port);
        Form1->lbedTime->SetText("100");
        QTest::mouseClick(Form1->btAIS->Handle(), Qt::LeftButton);
        QTest::mouseClick(Form1->btAutoRepeat->Handle(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Lines() > 1, 5000);
        // Another program keeps the old device open, so the board returns as ttyACM1.
        QProcess other;
        other.start("sh", {"-c", "exec sleep 600 <" + kAcm0});
        QVERIFY(other.waitForStarted());
        const QString otherInput = QString("/proc/%1/fd/0").arg(other.processId());
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(otherInput).symLinkTarget(), kAcm0, 5000);
        const qint64 replug = Replug(1000, "/dev/ttyACM1");
        QVERIFY2(replug >= 0, qPrintable(QString("step %1 failed").arg(replug)));
        QCOMPARE(Form1->ComPort1->Port, portOnReturn.toStdString());
        QCOMPARE(QFileInfo(kById).canonicalFilePath(), QString("/dev/ttyACM1"));

        // The other program lets go of the old device, which the kernel frees only now; the console,
        // on the new one, goes on undisturbed.
        other.kill();
        QVERIFY(other.waitForFinished());
        const int before = Lines();
        QTest::qWait(3000);
        QVERIFY(Form1->ComPort1->Connected());
        QCOMPARE(Form1->ComPort1->OpenedPath(), std::string("/dev/ttyACM1"));
        QVERIFY2(!Title().contains("waiting"), qPrintable(Title()));
        QVERIFY2(Lines() > before + 5, qPrintable(QString("%1 lines after %2").arg(Lines()).arg(before)));
        QVERIFY2(m_boxes->Seen().size() == 1, qPrintable("boxes besides Setup: " + BoxesBesidesSetup()));
    }

    void waitsWhileAnotherProgramHoldsTheReturningBoard() {
        StartBoard({});
        OpenThroughSetup("ttyACM0");
        QVERIFY(Lab("unplug"));
        QTRY_VERIFY_WITH_TIMEOUT(!Form1->ComPort1->Connected(), 5000);
        // Another program's lock file, as a terminal program leaves it while it uses the line.
        QProcess holder;
        holder.start("sleep", {"60"});
        QVERIFY(holder.waitForStarted());
        QVERIFY(QDir().mkpath("/run/lock"));
        QFile lock("/run/lock/LCK..ttyACM0");
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(holder.processId()).rightJustified(10) + "\n");
        lock.close();
        QVERIFY(Lab("plug"));
        QTRY_VERIFY_WITH_TIMEOUT(Title().endsWith("(in use by another program)"), 15000);
        QVERIFY(!Form1->ComPort1->Connected());
        lock.remove();
        holder.kill();
        holder.waitForFinished();
        QTRY_VERIFY_WITH_TIMEOUT(Form1->ComPort1->Connected(), 5000);
        QVERIFY(!Title().contains("waiting"));
    }

    void tenReplugsUnderAStream() {
        StartBoard({"--stream", "500"});
        OpenThroughSetup("ttyACM0");
        const QString record = m_folder.filePath("stream.csv");
        Form1->Keeping().StartRecording(record.toStdString(), false);
        QTRY_VERIFY_WITH_TIMEOUT(Lines() > 100, 5000);
        const int descriptors = OpenDescriptors();
        const long residentBefore = ResidentKiB();
        QList<qint64> toFirstFrame;
        for (int cycle = 0; cycle < 10; ++cycle) {
            const qint64 ms = Replug(500);
            QVERIFY2(ms >= 0, qPrintable(QString("cycle %1: step %2 failed").arg(cycle).arg(ms)));
            toFirstFrame << ms;
            QTest::qWait(300);
        }
        Form1->Keeping().StopRecording();
        // Not one more than before (a helper process's pipes may have closed meanwhile).
        QVERIFY2(
            OpenDescriptors() <= descriptors,
            qPrintable(QString("%1 descriptors open, %2 before").arg(OpenDescriptors()).arg(descriptors)));
        const long residentAfter = ResidentKiB();

        // Between the marks the frames run on without a gap (the stream counts up, wrapping at its span).
        const QList<long> values = RecordedValues(record);
        QCOMPARE(values.count(-1), 20);
        int lost = 0;
        for (qsizetype i = 1; i < values.size(); ++i)
            if (values[i] != -1 && values[i - 1] != -1 && values[i] != values[i - 1] + 1 &&
                values[i] > values[i - 1])
                ++lost;
        QCOMPARE(lost, 0);

        std::sort(toFirstFrame.begin(), toFirstFrame.end());
        qInfo("node to first frame over 10 replugs: median %lld ms, max %lld ms (goal <= 1000 ms)%s",
              toFirstFrame[5], toFirstFrame.last(),
              m_stalls ? qPrintable(QString("; %1 stalled on the board's end").arg(m_stalls)) : "");
        qInfo("resident memory: %ld KiB before, %ld KiB after; descriptors %d", residentBefore, residentAfter,
              descriptors);
    }
};

TOLVANE_GUI_TEST_MAIN(LabFollowTest)
#include "LabFollowTest.moc"
