/*
 * Clicks btConnect and follows what comes after: the Setup dialog, the opened port, and the
 * message when opening fails. The folder named by TOLVANE_PORT_DIR holds links to
 * pseudo-terminals, so the console finds COM1 and COM10 by name. The dialog is modal, so a test
 * puts its actions into m_inDialog before the click, and the ModalBoxes callback runs them once it
 * has noted the starting values in m_dialogStarts. After the click the test looks at ComPort1, the
 * boxes seen and the bytes on the boards.
 */
#include <unistd.h>
#include <QComboBox>
#include <QDialog>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "link/LastQuery.h"
#include "support/ConsoleFixture.h"
#include "support/HeldKey.h"
#include "support/ModalBoxes.h"
#include "support/PtyBoard.h"

using namespace std::chrono_literals;

namespace {
// Compared in full, so it has to equal the program's text character for character, line break
// included.
const QString kOwnMessage = "I can't use that serial port\nChech it's existence and/or if it's free.";

QString Shown(QWidget* dialog, const char* list) {
    return dialog->findChild<QComboBox*>(list)->currentText();
}

void Pick(QWidget* dialog, const char* list, const QString& text) {
    auto* combo = dialog->findChild<QComboBox*>(list);
    const int index = combo->findText(text);
    // A failed check leaves only this helper: the failure is recorded, but the code that called it
    // goes on.
    QVERIFY2(index >= 0, qPrintable(text));
    combo->setCurrentIndex(index);
}
}  // namespace

// btConnect with a port folder holding COM1 and COM10 on pseudo-terminals.
class ConnectTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;
    std::unique_ptr<PtyBoard> m_com1;
    std::unique_ptr<PtyBoard> m_com10;
    // What the dialog showed at each click, and what to do in it.
    QList<QStringList> m_dialogStarts;
    std::function<void(QWidget*)> m_inDialog;
    std::unique_ptr<ModalBoxes> m_boxes;

    void Register(const char* name, const std::string& device) {
        QVERIFY(::symlink(device.c_str(), (m_folder.path() + "/" + name).toLocal8Bit().constData()) == 0);
    }
    void ClickConnect() { QTest::mouseClick(Form1->btConnect->Handle(), Qt::LeftButton); }

private slots:
    void init() {
        QVERIFY(m_folder.isValid());
        // Set anew for each test, because unreadablePortFolderShowsTheError() points it elsewhere.
        qputenv("TOLVANE_PORT_DIR", m_folder.path().toLocal8Bit());
        m_com1 = std::make_unique<PtyBoard>();
        m_com10 = std::make_unique<PtyBoard>();
        Register("COM1", m_com1->slavePath());
        Register("COM10", m_com10->slavePath());
        CreateMainWindow();
        m_dialogStarts.clear();
        m_inDialog = [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Return); };
        m_boxes = std::make_unique<ModalBoxes>();
        m_boxes->onBox = [this](QWidget* box) {
            // Message boxes come through here too; only the dialog is to be recorded and operated.
            if (box->windowTitle() != "Setup") return;
            QStringList ports;
            auto* portList = box->findChild<QComboBox*>("Port");
            for (int i = 0; i < portList->count(); ++i) ports.append(portList->itemText(i));
            // Entries 0 to 5 are the choices shown, entry 6 is the whole port list joined with
            // commas. They are taken before m_inDialog runs, or they would show the test's own
            // picks instead of the starting values.
            m_dialogStarts.append(QStringList{
                Shown(box, "Port"), Shown(box, "BaudRate"), Shown(box, "DataBits"), Shown(box, "StopBits"),
                Shown(box, "Parity"), Shown(box, "FlowControl"), ports.join(",")});
            m_inDialog(box);
        };
    }
    void cleanup() {
        m_boxes.reset();
        DestroyMainWindow();
        m_com1.reset();
        m_com10.reset();
        // With the boards gone the links point at nothing, and QDir::System is the filter that
        // lists such links. If they stayed, symlink() in the next init() would fail on the
        // existing names.
        for (const QString& entry : QDir(m_folder.path()).entryList(QDir::System))
            QFile::remove(m_folder.filePath(entry));
    }

    void confirmedDialogOpensThePortAndSendsNothing() {
        ClickConnect();
        QCOMPARE(m_dialogStarts.size(), 1);
        QCOMPARE(m_dialogStarts[0].mid(0, 6), (QStringList{"COM1", "9600", "8", "1", "None", "None"}));
        // Folder entries sorted without regard to case, then whatever serial ports the kernel has.
        QVERIFY2(m_dialogStarts[0][6].startsWith("COM1,COM10"), qPrintable(m_dialogStarts[0][6]));
        QVERIFY(Form1->ComPort1->Connected());
        QCOMPARE(Form1->btConnect->Caption(), std::string("Open COMx"));
        QVERIFY(m_com1->readAvailable(100ms).empty());
        QTest::mouseClick(Form1->btDIF->Handle(), Qt::LeftButton);
        QCOMPARE(m_com1->readExactly(7), std::string("#DIF10\r"));
    }

    void cancelledDialogStillOpensWithTheStartSettings() {
        // Three rates tell the sources apart: 19200 is set before the click, 115200 is picked and
        // then cancelled, and 9600 is the start setting that must win.
        Form1->ComPort1->SetBaudRate(br19200);
        m_inDialog = [](QWidget* dialog) {
            Pick(dialog, "BaudRate", "115200");
            QTest::keyClick(dialog, Qt::Key_Escape);
        };
        ClickConnect();
        QVERIFY(Form1->ComPort1->Connected());
        QCOMPARE(Form1->ComPort1->BaudRate(), br9600);
        QCOMPARE(m_boxes->Seen().size(), 1);
    }

    void everyClickStartsFrom9600AndKeepsPortAndFlowControl() {
        m_inDialog = [](QWidget* dialog) {
            Pick(dialog, "Port", "COM10");
            Pick(dialog, "BaudRate", "19200");
            Pick(dialog, "StopBits", "2");
            Pick(dialog, "FlowControl", "Software");
            QTest::keyClick(dialog, Qt::Key_Return);
        };
        ClickConnect();
        QVERIFY(Form1->ComPort1->Connected());
        QCOMPARE(Form1->ComPort1->Port, std::string("COM10"));
        QCOMPARE(Form1->ComPort1->BaudRate(), br19200);
        QTest::mouseClick(Form1->btAIS->Handle(), Qt::LeftButton);
        QCOMPARE(m_com10->readExactly(9), std::string("#AIS4004\r"));
        m_inDialog = [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Return); };
        ClickConnect();
        QCOMPARE(m_dialogStarts.size(), 2);
        // Rate and stop bits are back at 9600 and 1 although 19200 and 2 were picked, while COM10
        // and Software remain.
        QCOMPARE(m_dialogStarts[1].mid(0, 6), (QStringList{"COM10", "9600", "8", "1", "None", "Software"}));
        QVERIFY(Form1->ComPort1->Connected());
    }

    // The key's auto-repeats neither confirm the dialog nor click btConnect again once it is gone.
    void heldEnterOpensTheDialogOnce() {
        // Leaves the dialog alone. It is answered only after the key is released, so the repeats
        // arrive while it is open.
        m_inDialog = [](QWidget*) {};
        HeldKey enter(Form1->Handle(), Qt::Key_Return, 500);
        m_boxes->answerWhen = [&] { return enter.Released(); };
        Form1->btConnect->Handle()->setFocus();
        enter.Hold();
        // Guards the test itself: without repeats, the checks that follow would prove nothing.
        QVERIFY(enter.Repeats() > 5);
        QVERIFY(enter.ModalOpenAtRelease());
        QTRY_VERIFY(Form1->ComPort1->Connected());
        QTest::qWait(200);
        QCOMPARE(m_dialogStarts.size(), 1);
        QCOMPARE(m_boxes->Seen().size(), 1);
        QVERIFY(Form1->ComPort1->Connected());
    }

    void portThatCannotOpenGivesTheOwnMessage() {
        // Held elsewhere: another port object has COM1.
        TComPort holder(nullptr);
        holder.Port = "COM1";
        holder.Open();
        ClickConnect();
        QVERIFY(!Form1->ComPort1->Connected());
        QCOMPARE(m_boxes->Seen().size(), 2);
        const ModalBoxes::Box info = m_boxes->Seen()[1];
        QCOMPARE(info.objectName, QString("InformationBox"));
        QCOMPARE(info.text, kOwnMessage);
        QCOMPARE(info.title, QString::fromStdString(Application->Title()));
        QVERIFY2(info.detail.startsWith("COM1: "), qPrintable(info.detail));
        // The holder keeps working.
        holder.WriteStr("#DIL0200\r");
        QCOMPARE(m_com1->readExactly(9), std::string("#DIL0200\r"));
    }

    void portInUseByAnotherProgramGivesTheOwnMessage() {
        // A terminal program that opened COM1 first and reads it.
        QProcess terminal;
        // cat takes no lock on the terminal, so the console has to find out by other means that
        // the line is in use.
        terminal.start("cat", {QString::fromStdString(m_com1->slavePath())});
        QVERIFY(terminal.waitForStarted());
        QVERIFY(m_com1->write("ready"));
        QByteArray seen;
        // The text coming back shows that cat has opened the line and is reading it. Each poll
        // adds to what was seen before, as the output may arrive in pieces.
        QTRY_VERIFY((seen += terminal.readAllStandardOutput()) == "ready");

        ClickConnect();
        QVERIFY(!Form1->ComPort1->Connected());
        QCOMPARE(m_boxes->Seen().last().text, kOwnMessage);
        // Every byte still reaches the program that has the line.
        QByteArray frames;
        // Ten frames of 4 bytes and forty of 5 make 240 bytes; a console that had kept the line
        // open could take some of them.
        for (int i = 0; i < 50; ++i) frames += "#!" + QByteArray::number(i) + "\r";
        QVERIFY(m_com1->write(frames.toStdString()));
        QByteArray got;
        QTRY_VERIFY((got += terminal.readAllStandardOutput()).size() >= frames.size());
        QCOMPARE(got, frames);
        terminal.kill();
        QVERIFY(terminal.waitForFinished());
    }

    void unregisteredPortStartsWithNothingSelected() {
        // The folder has no link named COM7, so the list shows no choice, and confirming the
        // dialog stores that empty choice as the port.
        Form1->ComPort1->Port = "COM7";
        ClickConnect();
        QCOMPARE(m_dialogStarts[0][0], QString());
        QCOMPARE(Form1->ComPort1->Port, std::string());
        QVERIFY(!Form1->ComPort1->Connected());
        QCOMPARE(m_boxes->Seen().last().text, kOwnMessage);
    }

    void unreadablePortFolderShowsTheError() {
        const QString file = m_folder.filePath("not-a-folder");
        QFile(file).open(QIODevice::WriteOnly);
        qputenv("TOLVANE_PORT_DIR", file.toLocal8Bit());
        ClickConnect();
        QCOMPARE(m_dialogStarts.size(), 0);
        QCOMPARE(m_boxes->Seen().size(), 1);
        // 20 is ENOTDIR on Linux: a regular file stands where a folder is expected.
        QCOMPARE(m_boxes->Seen()[0].text,
                 QString("Error reading Combo1.ComProperty: Registry error (win error code: 20)"));
        QVERIFY(!Form1->ComPort1->Connected());
    }

    void reconnectDropsUnreadBytesButKeepsPendingText() {
        ClickConnect();
        QVERIFY(m_com1->write("#!1"));
        QTRY_VERIFY(Form1->mmResponse->Lines()->Count() == 1);
        QTest::qWait(50);
        ClickConnect();
        QVERIFY(Form1->ComPort1->Connected());
        // Only the second half is sent after the reconnect, so "#!12" shows that the console kept
        // "#!1" from before it.
        QVERIFY(m_com1->write("2\r"));
        QTRY_COMPARE(Form1->mmResponse->Lines()->Strings(1), std::string("#!12"));
    }

    void closingTheWindowReleasesThePort() {
        ClickConnect();
        QVERIFY(Form1->ComPort1->Connected());
        Form1->Close();
        // cleanup() calls this again, so it has to accept a window that is already gone.
        DestroyMainWindow();
        TComPort next(nullptr);
        next.Port = "COM1";
        // Opening fails while another port object holds COM1, so success here shows that the
        // window let go of it.
        next.Open();
        QVERIFY(next.Connected());
    }
};

TOLVANE_GUI_TEST_MAIN(ConnectTest)
#include "ConnectTest.moc"
