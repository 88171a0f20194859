/*
 * Tests a serial port's modal setup dialog, and the mapping between a flow control choice and the
 * flags behind it. ShowSetupDialog blocks until the dialog closes, so each dialog test first
 * creates a DialogDriver, whose timer fires inside the dialog's own event loop and plays the user.
 * After the call returns, the test compares the port's settings with a snapshot or an expected
 * set. Around each test, init and cleanup build and remove a temporary folder of fake ports, which
 * an environment variable points to. The flow control tests need no dialog and work on a
 * TComFlowControl directly.
 */
#include <unistd.h>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include "platform/eventloop/Exception.h"
#include "platform/serial/PortRegistry.h"
#include "platform/serial/TComPort.h"
#include "platform/controls/TForm.h"

namespace {

// Acts once on each modal dialog that comes up. One left open past the deadline is rejected, so a
// broken test fails instead of hanging.
class DialogDriver {
public:
    explicit DialogDriver(std::function<void(QDialog*)> act) : m_act(std::move(act)) {
        m_poll.setInterval(10);
        // The timer is also the context object, so the connection ends with it and Poll cannot run
        // on a destroyed driver.
        QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this] { Poll(); });
        m_poll.start();
    }
    // Counts the dialogs seen so far. Tests expect 1 for a normal run and 0 when the dialog must
    // not appear.
    int Shown() const { return m_shown; }

private:
    // Runs every 10 ms while an event loop is active. A dialog not seen before starts the clock
    // and gets the action; later ticks on the same dialog only check the deadline.
    void Poll() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        if (dialog != m_current) {
            // Recorded before the action runs, so a tick that arrives while the action is
            // processing events does not start it a second time.
            m_current = dialog;
            ++m_shown;
            m_since.start();
            m_act(dialog);
        } else if (m_since.elapsed() > 10000) {
            // Reached when the action left the dialog open for over 10 seconds, for example
            // because a failed QVERIFY returned early from it. Rejecting ends the modal loop and
            // lets the blocked test go on.
            dialog->reject();
        }
    }

    std::function<void(QDialog*)> m_act;
    QTimer m_poll;
    QElapsedTimer m_since;
    QDialog* m_current = nullptr;
    int m_shown = 0;
};

QComboBox* List(QDialog* dialog, const char* name) {
    return dialog->findChild<QComboBox*>(name);
}

// A null list gives no items, so a missing combo box shows up as a failed comparison instead of a
// crash.
QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; list && i < list->count(); ++i) items << list->itemText(i);
    return items;
}

// Selects an entry by its text. A failed check returns only from Pick, not from the calling
// lambda, so the remaining picks still run, but the test is already marked as failed.
void Pick(QDialog* dialog, const char* name, const QString& text) {
    QComboBox* list = List(dialog, name);
    QVERIFY2(list, name);
    // findText matches the whole text by default, so "COM1" does not find "COM10" and "1" does not
    // find "1.5".
    const int index = list->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    list->setCurrentIndex(index);
}

}  // namespace

// Global, where QCOMPARE finds it next to TComSettings.
static bool operator==(const TComSettings& a, const TComSettings& b) {
    return a.Port == b.Port && a.BaudRate == b.BaudRate && a.DataBits == b.DataBits &&
           a.StopBits == b.StopBits && a.Parity == b.Parity && a.FlowControl == b.FlowControl;
}

namespace QTest {
template <>
char* toString(const TComSettings& s) {
    // QCOMPARE prints this text on a mismatch and frees it with delete[], which is why it comes
    // from qstrdup. The choices appear as their numeric values, not as the captions shown in the
    // dialog.
    return qstrdup(QString("%1 baud %2 data %3 stop %4 parity %5 flow %6")
                       .arg(QString::fromStdString(s.Port))
                       .arg(s.BaudRate)
                       .arg(s.DataBits)
                       .arg(s.StopBits)
                       .arg(s.Parity)
                       .arg(s.FlowControl)
                       .toUtf8()
                       .constData());
}
}  // namespace QTest

// Qt Test runs the private slots in the order declared. A slot ending in _data supplies the rows
// for the slot of the same name, and init and cleanup surround each row as well as each plain
// test.
class SetupDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsAtCurrentSettings();
    void okStoresChoices();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void unknownPortLeavesNameEmpty();
    void registryErrorShowsNoDialog();
    void flowControlFromFlags_data();
    void flowControlFromFlags();
    void flowControlToFlags_data();
    void flowControlToFlags();

private:
    // COM2 57600 7E2 software, a mix every list has to move away from.
    void Prepare(TComPort& port) {
        port.Port = "COM2";
        port.SetBaudRate(br57600);
        port.SetDataBits(dbSeven);
        port.SetStopBits(sbTwoStopBits);
        port.SetParityBits(prEven);
        port.FlowControl.SetFlowControl(fcSoftware);
    }

    std::unique_ptr<QTemporaryDir> m_folder;
};

void SetupDialogTest::init() {
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    // Links to /dev/null stand in for serial devices, so the tests need no hardware.
    for (const char* name : {"COM1", "COM2", "COM10"})
        QVERIFY(::symlink("/dev/null", m_folder->filePath(name).toLocal8Bit().constData()) == 0);
    // Must be set before a test lists the ports or opens the dialog.
    qputenv("TOLVANE_PORT_DIR", m_folder->path().toLocal8Bit());
}

void SetupDialogTest::cleanup() {
    qunsetenv("TOLVANE_PORT_DIR");
    // Destroying the QTemporaryDir deletes the folder with its links; /dev/null itself is
    // untouched.
    m_folder.reset();
}

void SetupDialogTest::startsAtCurrentSettings() {
    // On a window in the main window's face, as the console's port is.
    TForm form(nullptr);
    form.SetFont("MS Sans Serif", 11);
    TComPort& port = *new TComPort(&form);
    Prepare(port);
    const TComSettings before = port.Settings();
    // The expected names come from the registry itself, so the check below covers both the content
    // and the order of the dialog's list.
    QStringList registered;
    for (const std::string& name : PortRegistry::PortNames()) registered << QString::fromStdString(name);

    // Capturing locals by reference works because the action runs while ShowSetupDialog is still
    // blocking this function.
    DialogDriver driver([&](QDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), QString("Setup"));
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->size(), QSize(231, 216));
        // Equal minimum and maximum sizes mean the user cannot resize the dialog.
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QPoint offset = dialog->frameGeometry().center() - screen->availableGeometry().center();
            // Leaves room for integer rounding of the two centres: an offset of 1,1 sums to 2 and
            // passes, while 2,1 sums to 3 and fails.
            QVERIFY2(offset.manhattanLength() <= 2,
                     qPrintable(QString("off centre by %1,%2").arg(offset.x()).arg(offset.y())));
        }
        auto* group = dialog->findChild<QGroupBox*>();
        QVERIFY(group);
        QCOMPARE(group->title(), QString(" Settings "));
        QStringList captions;
        for (const QLabel* label : group->findChildren<QLabel*>()) captions << label->text();
        QCOMPARE(captions,
                 (QStringList{"Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"}));
        for (const QLabel* label : group->findChildren<QLabel*>()) {
            // Measured in the label's actual font, so a caption that would be cut off at the
            // form's font setting fails here.
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            QVERIFY2(needed <= label->contentsRect().width(),
                     qPrintable(QString("'%1' needs %2 of %3 pixels")
                                    .arg(label->text())
                                    .arg(needed)
                                    .arg(label->contentsRect().width())));
        }

        QCOMPARE(Items(List(dialog, "Port")), registered);
        QCOMPARE(Items(List(dialog, "BaudRate")),
                 (QStringList{"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200",
                              "38400", "56000", "57600", "115200", "128000", "256000"}));
        QCOMPARE(Items(List(dialog, "DataBits")), (QStringList{"5", "6", "7", "8"}));
        QCOMPARE(Items(List(dialog, "StopBits")), (QStringList{"1", "1.5", "2"}));
        QCOMPARE(Items(List(dialog, "Parity")), (QStringList{"None", "Odd", "Even", "Mark", "Space"}));
        QCOMPARE(Items(List(dialog, "FlowControl")), (QStringList{"Hardware", "Software", "None", "Custom"}));
        for (QComboBox* list : dialog->findChildren<QComboBox*>()) QVERIFY(!list->isEditable());

        QCOMPARE(List(dialog, "Port")->currentText(), QString("COM2"));
        QCOMPARE(List(dialog, "BaudRate")->currentText(), QString("57600"));
        QCOMPARE(List(dialog, "DataBits")->currentText(), QString("7"));
        QCOMPARE(List(dialog, "StopBits")->currentText(), QString("2"));
        QCOMPARE(List(dialog, "Parity")->currentText(), QString("Even"));
        QCOMPARE(List(dialog, "FlowControl")->currentText(), QString("Software"));

        auto* ok = dialog->findChild<QPushButton*>("OK");
        QVERIFY(ok);
        QCOMPARE(ok->text(), QString("OK"));
        // Return sent to the dialog presses its default button, which the keyClick below and the
        // other tests rely on.
        QVERIFY(ok->isDefault());
        // Enter with nothing changed stores the same choices.
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    port.ShowSetupDialog();
    QCOMPARE(driver.Shown(), 1);
    QCOMPARE(port.Settings(), before);
}

void SetupDialogTest::okStoresChoices() {
    TComPort port(nullptr);
    Prepare(port);
    // Each pick differs from what Prepare set, so a list whose choice is not stored makes the
    // comparison fail.
    DialogDriver driver([](QDialog* dialog) {
        Pick(dialog, "Port", "COM10");
        Pick(dialog, "BaudRate", "128000");
        Pick(dialog, "DataBits", "6");
        Pick(dialog, "StopBits", "1.5");
        Pick(dialog, "Parity", "Mark");
        Pick(dialog, "FlowControl", "Hardware");
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    port.ShowSetupDialog();
    QCOMPARE(driver.Shown(), 1);
    QCOMPARE(port.Settings(), (TComSettings{"COM10", br128000, dbSix, sbOne5StopBits, prMark, fcHardware}));
    QCOMPARE(port.Parity.Bits, prMark);
    // Hardware flow control must reach the individual flags: RTS handshake and CTS on, and both
    // XON/XOFF directions, which Prepare had switched on, off again.
    QCOMPARE(port.FlowControl.ControlRTS, rtsHandshake);
    QVERIFY(port.FlowControl.OutCTSFlow);
    QVERIFY(!port.FlowControl.XonXoffIn && !port.FlowControl.XonXoffOut);
}

void SetupDialogTest::cancelChangesNothing_data() {
    // Selects the way the dialog is dismissed: 0 clicks the button, 1 presses Escape, 2 closes the
    // window.
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel button") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("close box") << 2;
}

void SetupDialogTest::cancelChangesNothing() {
    QFETCH(int, how);
    TComPort port(nullptr);
    Prepare(port);
    const TComSettings before = port.Settings();
    DialogDriver driver([how](QDialog* dialog) {
        // All six lists are moved first, so a setting written before OK is pressed would show up
        // in the final comparison.
        Pick(dialog, "Port", "COM1");
        Pick(dialog, "BaudRate", "300");
        Pick(dialog, "DataBits", "5");
        Pick(dialog, "StopBits", "1");
        Pick(dialog, "Parity", "Odd");
        Pick(dialog, "FlowControl", "None");
        if (how == 0) QTest::mouseClick(dialog->findChild<QPushButton*>("Cancel"), Qt::LeftButton);
        if (how == 1) QTest::keyClick(dialog, Qt::Key_Escape);
        if (how == 2) dialog->close();
    });
    port.ShowSetupDialog();
    QCOMPARE(driver.Shown(), 1);
    QCOMPARE(port.Settings(), before);
    QVERIFY(port.FlowControl.XonXoffIn && port.FlowControl.XonXoffOut);
}

void SetupDialogTest::unknownPortLeavesNameEmpty() {
    TComPort port(nullptr);
    Prepare(port);
    // This path is not among the names that init created, so no entry in the list can match it.
    port.Port = "/dev/pts/77";
    // Starts at 0 so that the -1 checked below can only come from the dialog.
    int index = 0;
    DialogDriver driver([&](QDialog* dialog) {
        index = List(dialog, "Port")->currentIndex();
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    port.ShowSetupDialog();
    QCOMPARE(driver.Shown(), 1);
    QCOMPARE(index, -1);
    // OK replaces the unmatched path as well, while the other five settings keep their values.
    QCOMPARE(port.Settings(), (TComSettings{"", br57600, dbSeven, sbTwoStopBits, prEven, fcSoftware}));
}

void SetupDialogTest::registryErrorShowsNoDialog() {
    QFile file(m_folder->filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Points the port folder at a regular file, so listing it fails. cleanup unsets the variable
    // afterwards.
    qputenv("TOLVANE_PORT_DIR", file.fileName().toLocal8Bit());
    TComPort port(nullptr);
    Prepare(port);
    const TComSettings before = port.Settings();
    DialogDriver driver([](QDialog* dialog) { dialog->reject(); });

    std::string message;
    bool portError = false;
    try {
        port.ShowSetupDialog();
    } catch (const EComPort&) {
        portError = true;
    } catch (const Exception& error) {
        message = error.Message();
    }
    // Gives the driver's 10 ms timer several ticks. Without a running event loop, Shown would stay
    // 0 even if a dialog were open.
    QTest::qWait(50);
    QVERIFY(!portError);
    QCOMPARE(QString::fromStdString(message),
             QString("Error reading Combo1.ComProperty: Registry error (win error code: 20)"));
    QCOMPARE(driver.Shown(), 0);
    QCOMPARE(port.Settings(), before);
}

// Hardware needs RTS handshake and CTS together without XON/XOFF; software needs both XON/XOFF
// directions without CTS or RTS handshake; none needs all of these off. A steadily raised RTS does
// not affect the last two, and the other mixes listed read as custom. Enum values travel as int
// columns and are cast back in the test.
void SetupDialogTest::flowControlFromFlags_data() {
    QTest::addColumn<int>("rts");
    QTest::addColumn<bool>("cts");
    QTest::addColumn<bool>("xonIn");
    QTest::addColumn<bool>("xonOut");
    QTest::addColumn<int>("expected");
    QTest::newRow("hardware") << int(rtsHandshake) << true << false << false << int(fcHardware);
    QTest::newRow("software") << int(rtsDisable) << false << true << true << int(fcSoftware);
    QTest::newRow("software, RTS raised") << int(rtsEnable) << false << true << true << int(fcSoftware);
    QTest::newRow("none") << int(rtsDisable) << false << false << false << int(fcNone);
    QTest::newRow("none, RTS raised") << int(rtsEnable) << false << false << false << int(fcNone);
    QTest::newRow("CTS alone") << int(rtsDisable) << true << false << false << int(fcCustom);
    QTest::newRow("RTS handshake alone") << int(rtsHandshake) << false << false << false << int(fcCustom);
    QTest::newRow("XON/XOFF in only") << int(rtsDisable) << false << true << false << int(fcCustom);
    QTest::newRow("XON/XOFF out only") << int(rtsDisable) << false << false << true << int(fcCustom);
    QTest::newRow("hardware and software") << int(rtsHandshake) << true << true << true << int(fcCustom);
}

void SetupDialogTest::flowControlFromFlags() {
    QFETCH(int, rts);
    QFETCH(bool, cts);
    QFETCH(bool, xonIn);
    QFETCH(bool, xonOut);
    QFETCH(int, expected);
    TComFlowControl flow;
    // The flags are written directly, so this checks the reading direction without depending on
    // SetFlowControl.
    flow.ControlRTS = static_cast<TRTSFlowControl>(rts);
    flow.OutCTSFlow = cts;
    flow.XonXoffIn = xonIn;
    flow.XonXoffOut = xonOut;
    QCOMPARE(int(flow.FlowControl()), expected);
}

// Software and none keep a raised RTS but turn RTS handshake into disabled. Left on, handshake
// would make the flags read back as custom, as the "RTS handshake alone" row above shows.
void SetupDialogTest::flowControlToFlags_data() {
    QTest::addColumn<int>("startRts");
    QTest::addColumn<int>("choice");
    QTest::addColumn<int>("rts");
    QTest::addColumn<bool>("cts");
    QTest::addColumn<bool>("xonIn");
    QTest::addColumn<bool>("xonOut");
    QTest::newRow("hardware") << int(rtsEnable) << int(fcHardware) << int(rtsHandshake) << true << false
                              << false;
    QTest::newRow("software keeps a raised RTS")
        << int(rtsEnable) << int(fcSoftware) << int(rtsEnable) << false << true << true;
    QTest::newRow("software ends RTS handshake")
        << int(rtsHandshake) << int(fcSoftware) << int(rtsDisable) << false << true << true;
    QTest::newRow("none ends RTS handshake")
        << int(rtsHandshake) << int(fcNone) << int(rtsDisable) << false << false << false;
    QTest::newRow("custom changes nothing")
        << int(rtsEnable) << int(fcCustom) << int(rtsEnable) << true << true << false;
}

void SetupDialogTest::flowControlToFlags() {
    QFETCH(int, startRts);
    QFETCH(int, choice);
    QFETCH(int, rts);
    QFETCH(bool, cts);
    QFETCH(bool, xonIn);
    QFETCH(bool, xonOut);
    // A custom mix, with DTR and DSR settings no choice may touch.
    TComFlowControl flow;
    flow.ControlRTS = static_cast<TRTSFlowControl>(startRts);
    flow.OutCTSFlow = true;
    flow.XonXoffIn = true;
    flow.XonXoffOut = false;
    flow.ControlDTR = dtrEnable;
    flow.OutDSRFlow = true;

    flow.SetFlowControl(static_cast<TFlowControl>(choice));
    QCOMPARE(int(flow.ControlRTS), rts);
    QCOMPARE(flow.OutCTSFlow, cts);
    QCOMPARE(flow.XonXoffIn, xonIn);
    QCOMPARE(flow.XonXoffOut, xonOut);
    QCOMPARE(flow.ControlDTR, dtrEnable);
    QVERIFY(flow.OutDSRFlow);
    // Reading the flags back must give the choice just set. For custom, the untouched mix of CTS
    // with XON/XOFF in one direction still reads as custom.
    QCOMPARE(int(flow.FlowControl()), choice);
}

// Supplies a main that creates the QApplication the dialogs and timers need, then runs the slots.
// The .moc file is included because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(SetupDialogTest)
#include "SetupDialogTest.moc"
