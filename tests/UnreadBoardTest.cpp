#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "console/PlanControl.h"
#include "support/ConsoleFixture.h"
#include "support/ConsoleOnPty.h"
#include "support/ModalBoxes.h"
#include "support/PtyBoard.h"

namespace {
// The longest gap between turns of the event loop while it runs.
class TurnWatch {
public:
    TurnWatch() {
        m_clock.start();
        m_tick.setInterval(1);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_tick.start();
    }
    qint64 Longest() const { return m_longest; }

private:
    QElapsedTimer m_clock;
    QTimer m_tick;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};
}  // namespace

// A board that never reads: a pseudo-terminal whose other end nobody reads, so once the kernel's buffer
// is full every write waits out its time-out. The console stays served between writes, and a write the
// board took only part of is an error with the reason.
class UnreadBoardTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;

    QString Write(const QString& name, const QByteArray& text) {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return {};
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(m_folder.isValid()); }
    void cleanup() { DestroyMainWindow(); }

    // In the window: the plan's writes come one a turn, so no turn of the loop outlasts one write's
    // time-out; the write that times out short fails its step, and the next case meets the same. A press
    // of the operator's shows the reason in the error box.
    void writesThatTimeOutShort() {
        auto board = OpenConsoleOnBoard();
        const int64_t timeout = Form1->ComPort1->WriteTimeoutMs(9);
        QCOMPARE(timeout, int64_t(1900));
        TurnWatch turns;
        Form1->Plans().Run(
            Write("flood.plan", "case flood\nloop 100000\npress AIS\nend\ncase next\npress DIL0200\n")
                .toStdString());
        QTRY_VERIFY_WITH_TIMEOUT(!Form1->Plans().Running(), 15000);
        QVERIFY2(turns.Longest() <= timeout + 400, qPrintable(QString::number(turns.Longest())));
        const std::vector<CaseResult>& cases = Form1->Plans().Report().cases;
        QCOMPARE(cases.size(), size_t(2));
        const QString first = QString::fromStdString(cases[0].message);
        QVERIFY2(QRegularExpression("^line 3: press AIS: the board took [0-8] of 9 bytes within 1900 ms$")
                     .match(first)
                     .hasMatch(),
                 qPrintable(first));
        QCOMPARE(cases[1].message,
                 std::string("line 6: press DIL0200: the board took 0 of 9 bytes within 1900 ms"));

        ModalBoxes boxes;
        QTest::mouseClick(Form1->Handle()->findChild<QPushButton*>("btDIL"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Seen().size(), 1, 5000);
        QVERIFY2(boxes.Seen()[0].text.startsWith("The board took 0 of 9 bytes within 1900 ms"),
                 qPrintable(boxes.Seen()[0].text));
    }

    // Headless: SIGTERM in the middle of a write that waits for the board ends the run at once, with the
    // running case stopped and the report written.
    void terminationDuringAWrite() {
        PtyBoard board;
        QByteArray plan;
        for (int i = 1; i <= 30; ++i)
            plan += "case flood " + QByteArray::number(i) + "\nloop 1000000\npress AIS\nend\n";
        const QString xml = m_folder.filePath("report.xml");
        QProcess console;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        console.setProcessEnvironment(environment);
        console.start(TOLVANE_CONSOLE_PATH, {"--run", Write("flood.plan", plan), "--port",
                                             QString::fromStdString(board.slavePath()), "--report", xml});
        QVERIFY(console.waitForStarted());
        // The buffer fills within the first case; the second case's first write is waiting by then, and
        // the signal stops it after its press (line 7), at its end (line 8).
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += console.readAllStandardOutput()).contains("FAIL  flood 1"), 10000);
        QTest::qWait(500);
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(console.processId()), SIGTERM);
        QVERIFY(console.waitForFinished(5000));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(console.exitStatus(), QProcess::NormalExit);
        QCOMPARE(console.exitCode(), 2);
        QFile written(xml);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QString text = written.readAll();
        QVERIFY2(text.contains("the board took") && text.contains("line 8: stopped"), qPrintable(text));
    }
};

TOLVANE_GUI_TEST_MAIN(UnreadBoardTest)
#include "UnreadBoardTest.moc"
