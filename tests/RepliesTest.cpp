#include <QtTest>

#include "platform/views/LogView.h"
#include "support/ConsoleOnPty.h"

using namespace std::chrono_literals;

namespace {
QStringList LogLines() {
    QStringList lines;
    TStrings* log = Form1->mmResponse->Lines();
    for (int i = 0; i < log->Count(); ++i) lines.append(QString::fromLatin1(log->Strings(i)));
    return lines;
}

// Each reply's value as the window hands it to the chart, with the log's line count at that moment.
QStringList g_handedOn;

QList<double> Window() {
    QList<double> values;
    for (int k = 0; k < 200; ++k) values.append(Form1->Series1->YValues.Value(k));
    return values;
}
}  // namespace

class RepliesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<PtyBoard> m_board;

    void Send(const QByteArray& bytes) { QVERIFY(m_board->write(bytes.toStdString())); }

private slots:
    void init() {
        g_handedOn.clear();
        m_board = OpenConsoleOnBoard();
        Form1->OnValue = [plot = Form1->OnValue](std::optional<int32_t> value) {
            const QString shown = value ? QString::number(*value) : "none";
            g_handedOn.append(
                QString("%1 after %2 lines").arg(shown).arg(Form1->mmResponse->Lines()->Count()));
            plot(value);
        };
    }
    void cleanup() {
        DestroyMainWindow();
        m_board.reset();
    }

    // Frames reach the log and the chart in order of arrival, whatever the chunking.
    void repliesBecomeLogLinesAndValues() {
        Send("#!12");
        QTest::qWait(50);
        QCOMPARE(LogLines(), QStringList{"mmResponse"});
        Send("34\r\n#A!5\r");
        Send("noise#!-7\r#!\r#A#B");
        Send("\r#!+5 mV\r\n");
        QTRY_COMPARE(LogLines(),
                     (QStringList{"mmResponse", "#!1234", "#A!5", "#!-7", "#!", "#A#B", "#!+5 mV"}));
        const QList<double> window = Window();
        QCOMPARE(window.mid(197), (QList<double>{1234, -7, 5}));
        QCOMPARE(window.mid(0, 197), QList<double>(197, 0.0));
        // What the operator sees follows at display rate.
        LogView* view = Form1->mmResponse->View();
        QTRY_COMPARE(view->ShownCount(), 7);
        QTRY_COMPARE(DrawnValue(199), 5.0);
    }

    // Each frame is in the log by the time it is handed on for plotting, value frame or not.
    void frameIsLoggedBeforeItIsPlotted() {
        Send("#!1\r#A\r#!2\r");
        QTRY_COMPARE(Form1->mmResponse->Lines()->Count(), 4);
        QCOMPARE(g_handedOn, (QStringList{"1 after 2 lines", "none after 3 lines", "2 after 4 lines"}));
        QCOMPARE(Window().mid(198), (QList<double>{1, 2}));
    }

    void pendingTextSurvivesAReconnect() {
        Send("#!9");
        QTRY_VERIFY(m_board->readAvailable(0ms).empty() && Form1->mmResponse->Lines()->Count() == 1);
        QTest::qWait(50);
        Form1->ComPort1->Close();
        Form1->ComPort1->Open();
        Send("9\r");
        QTRY_COMPARE(LogLines(), (QStringList{"mmResponse", "#!99"}));
        QCOMPARE(Form1->Series1->YValues.Value(199), 99.0);
    }

    // Noise and a line BREAK read as NUL bytes; none of them may cost a frame.
    void nulLosesNothing() {
        Send(QByteArray("#!11\r\0#!12\r#!13\r", 16));
        Send(QByteArray("\0\0#!7\0 8\r#!9\r", 14));
        QTRY_COMPARE(Form1->mmResponse->Lines()->Count(), 6);
        QCOMPARE(Window().mid(195), (QList<double>{11, 12, 13, 7, 9}));
        // The NUL is shown as its symbol, and the line stays one line.
        LogView* view = Form1->mmResponse->View();
        const auto shown = [view] {
            QStringList lines;
            for (int i = 0; i < view->ShownCount(); ++i) lines.append(view->ShownLine(i));
            return lines;
        };
        QTRY_COMPARE(shown(), (QStringList{"mmResponse", "#!11", "#!12", "#!13", "#!7\u2400 8", "#!9"}));
    }

    void overlongFrameIsLoggedCutAndNotPlotted() {
        const QByteArray digits(1500, '7');
        Send("#!" + digits + "\r#!3\r");
        QTRY_COMPARE(Form1->mmResponse->Lines()->Count(), 3);
        QCOMPARE(LogLines()[1], QString::fromLatin1("#!" + digits.left(997)));
        QCOMPARE(LogLines()[2], QString("#!3"));
        QCOMPARE(Window().mid(198), (QList<double>{0, 3}));
    }

    void burstOfFramesCostsFewUpdates() {
        QByteArray burst;
        for (int i = 0; i < 5000; ++i) burst += "#!" + QByteArray::number(1000 + i) + "\r\n";
        const int paintsBefore = Form1->Chart1->PaintUpdates();
        QCOMPARE(StreamToConsole(*m_board, burst.toStdString()), size_t(burst.size()));
        QTRY_COMPARE_WITH_TIMEOUT(Form1->mmResponse->Lines()->Count(), 5001, 10000);
        QCOMPARE(Form1->mmResponse->Lines()->Strings(5000), std::string("#!5999"));
        QCOMPARE(Form1->Series1->YValues.Value(0), 5800.0);
        QCOMPARE(Form1->Series1->YValues.Value(199), 5999.0);
        QTRY_COMPARE(DrawnValue(199), 5999.0);
        QVERIFY2(Form1->Chart1->PaintUpdates() - paintsBefore < 100,
                 qPrintable(QString::number(Form1->Chart1->PaintUpdates() - paintsBefore)));
    }
};

TOLVANE_GUI_TEST_MAIN(RepliesTest)
#include "RepliesTest.moc"
