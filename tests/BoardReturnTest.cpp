#include <sys/file.h>
#include <unistd.h>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "console/DataKeeping.h"
#include "support/ConsoleOnCom1.h"
#include "support/ConsoleOnPty.h"
#include "support/ModalBoxes.h"

// The board goes away and comes back under the same port-folder name, as a simulated board does on
// request: the console follows it by itself.
class BoardReturnTest : public ConsoleOnCom1 {
    Q_OBJECT
    // Pulls the cable: the console's end hangs up and the name goes.
    void Unplug() {
        m_board->closeMaster();
        Register("");
        QTRY_VERIFY(!Form1->ComPort1->Connected());
    }
    void PlugBack() {
        m_board = std::make_unique<PtyBoard>();
        Register(m_board->slavePath());
    }
    QString Title() const { return QString::fromStdString(Form1->Caption()); }

private slots:
    void init() { OpenOnCom1(); }
    void cleanup() { CloseConsole(); }

    void traceGoesOnAfterTheBoardReturns() {
        Form1->lbedTime->SetText("30");
        Click(Form1->btAIS);
        QCOMPARE(m_board->readExactly(9), std::string("#AIS4004\r"));
        Click(Form1->btAutoRepeat);
        QCOMPARE(CollectFromConsole(*m_board, 9), std::string("#AIS4004\r"));
        QVERIFY(m_board->write("#!11\r"));
        QTRY_COMPARE(Form1->Series1->YValues.Value(199), 11.0);

        ModalBoxes boxes;
        Unplug();
        QVERIFY2(Title().contains("— waiting for the board on COM1 since "), qPrintable(Title()));
        // Repeat ticks pass in silence and the repeat stays on.
        QTest::qWait(200);
        QVERIFY(boxes.Seen().isEmpty());
        QCOMPARE(Form1->btAutoRepeat->Caption(), std::string("AutoRepeat ON"));
        // A command says why it cannot go, once.
        Click(Form1->btDIL);
        QCOMPARE(boxes.Seen().size(), 1);
        QVERIFY2(boxes.Seen()[0].text.startsWith("The board on COM1 is not connected."),
                 qPrintable(boxes.Seen()[0].text));

        PlugBack();
        QTRY_VERIFY_WITH_TIMEOUT(Form1->ComPort1->Connected(), 3000);
        QCOMPARE(Title(), QString("Tolvane test"));
        // The repeat goes on with the last query; the command refused meanwhile is not sent late.
        QCOMPARE(CollectFromConsole(*m_board, 18), std::string("#DIL0200\r#DIL0200\r"));
        QVERIFY(m_board->write("#!22\r"));
        QTRY_COMPARE(Form1->Series1->YValues.Value(199), 22.0);
        QCOMPARE(Form1->Series1->YValues.Value(198), 11.0);
        QCOMPARE(boxes.Seen().size(), 1);
        QCOMPARE(Form1->ComPort1->Port, std::string("COM1"));
    }

    void recordingMarksTheGapAndKeepsEveryFrame() {
        const QString path = m_folder.path() + "/run.csv";
        Form1->Keeping().StartRecording(path.toStdString(), false);
        QVERIFY(m_board->write("#!1\r#!2\r#!3"));
        QTRY_COMPARE(Form1->Series1->YValues.Value(199), 2.0);
        Unplug();
        PlugBack();
        QTRY_VERIFY_WITH_TIMEOUT(Form1->ComPort1->Connected(), 3000);
        // The frame the loss cut off does not swallow the first one after the return.
        QVERIFY(m_board->write("4\r#!5\r"));
        QTRY_COMPARE(Form1->Series1->YValues.Value(199), 5.0);
        Form1->Keeping().StopRecording();

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList rows = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.takeFirst(), QString("time,elapsed_ms,frame,value"));
        QStringList tails;
        for (const QString& row : rows) tails << row.section(',', 2);
        QCOMPARE(tails,
                 (QStringList{"#!1,1", "#!2,2", "#!3,", "board lost: COM1,", "board back: COM1,", "#!5,5"}));
        QVERIFY2(Form1->mmResponse->Lines()->Count() >= 5, "the log keeps the cut-off frame too");
    }

    void boardTakenByAnotherProgramIsNotShared() {
        Unplug();
        PlugBack();
        // Another program got there first and holds it.
        const int other = ::open(m_board->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(other >= 0);
        QVERIFY(::flock(other, LOCK_EX | LOCK_NB) == 0);
        QTRY_VERIFY2(Title().endsWith("(in use by another program)"), qPrintable(Title()));
        QVERIFY(!Form1->ComPort1->Connected());
        ::close(other);
        QTRY_VERIFY_WITH_TIMEOUT(Form1->ComPort1->Connected(), 3000);
        QCOMPARE(Title(), QString("Tolvane test"));
    }

    void openComxEndsTheWait() {
        Unplug();
        ModalBoxes boxes;
        Click(Form1->btConnect);
        QCOMPARE(boxes.Seen().last().objectName, QString("InformationBox"));
        QCOMPARE(Title(), QString("Tolvane test"));
        // The operator's choice stands: a board that appears later is not taken behind their back.
        PlugBack();
        QTest::qWait(300);
        QVERIFY(!Form1->ComPort1->Connected());
        boxes.Clear();
        Click(Form1->btDIL);
        QCOMPARE(boxes.Seen().size(), 1);
        QVERIFY(!boxes.Seen()[0].text.contains("waiting"));
    }
};

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    BoardReturnTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "BoardReturnTest.moc"
