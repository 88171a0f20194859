/*
 * Runs the console's main window and its port object against a live ser2net process whose serial
 * device is a pseudo-terminal in the test's hands, so what is written at one end is compared at
 * the other. init starts the board, then the server, publishes the addresses as links in the
 * folder named by TOLVANE_PORT_DIR, and makes the window last; cleanup undoes this from the window
 * back. A test opens a port by its published name, through the Setup dialog where the operator's
 * path matters, or with OpenAndWait where the error itself is wanted. The folder lasts for the
 * whole run, while board, server, port numbers and window are new for each test.
 */
#include <termios.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include "console/DataKeeping.h"
#include "support/ConsoleFixture.h"
#include "support/ModalBoxes.h"
#include "support/NetworkNamespace.h"
#include "support/OpenAndWait.h"
#include "support/PtyBoard.h"
#include "support/Ser2Net.h"
#include "support/TestCertificates.h"

// The console on a board behind a real ser2net on the loopback address: the board is the test's
// pseudo-terminal, published in the port folder as RACK3 -> socket://127.0.0.1:PORT.
class NetworkPortTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;
    // Declared before the server and so destroyed after it, the order cleanup keeps too: ser2net
    // works on this terminal's slave side.
    std::unique_ptr<PtyBoard> m_board;
    std::unique_ptr<Ser2Net> m_server;
    // Chosen anew by init; the tests build addresses and expected titles from these two, so they
    // must stay as the server was started with them.
    uint16_t m_rawPort = 0;
    uint16_t m_rfc2217Port = 0;

    // The address is the link's target text, so the link points at no file. An older link of that
    // name has to go first, as symlink fails on an existing name and init publishes RACK3 again
    // for each test; unlink's result doesn't matter, since the first time there is nothing to
    // remove. A failed QVERIFY leaves only this helper: the test is marked failed, but its caller
    // runs on.
    void Publish(const std::string& name, const std::string& address) {
        const QByteArray link = (m_folder.path() + "/" + QString::fromStdString(name)).toLocal8Bit();
        ::unlink(link.constData());
        QVERIFY(::symlink(address.c_str(), link.constData()) == 0);
    }
    std::string RawAddress() const { return "socket://127.0.0.1:" + std::to_string(m_rawPort); }
    void Click(TButton* button) { QTest::mouseClick(button->Handle(), Qt::LeftButton); }
    QString Title() const { return QString::fromStdString(Form1->Caption()); }

    // Open COMx with the Setup dialog confirmed as it starts: on RACK3. Returns once the open has ended,
    // its box (if any) answered by `boxes`, else by boxes of its own.
    void OpenFromWindow(const std::string& name = "RACK3", ModalBoxes* boxes = nullptr) {
        Form1->ComPort1->Port = name;
        std::optional<ModalBoxes> own;
        // Made before the click, so that Setup already finds something to answer it, and gone when
        // this function returns. A caller that wants to count or read the boxes passes its own.
        if (!boxes) own.emplace();
        Click(Form1->btConnect);
        // Opening() turning false says only that the attempt is over, whether it worked or not, so
        // callers check Connected() themselves.
        QTRY_VERIFY_WITH_TIMEOUT(!Form1->ComPort1->Opening(), 10000);
    }

    // TOLVANE_TEST_FORMS picks the forms this run covers ("socket", "rfc2217"); unset, both.
    static bool Covers(const char* form) {
        // Entries are compared whole and untrimmed: "socket,rfc2217" covers both, but in "socket,
        // rfc2217" the second entry starts with a space and matches nothing. A variable set to the
        // empty string counts as unset.
        const QByteArray forms = qgetenv("TOLVANE_TEST_FORMS");
        return forms.isEmpty() || forms.split(',').contains(form);
    }
    static const char* FormOf(const QString& name) { return name == "RACK3R" ? "rfc2217" : "socket"; }

    // Reads what the console's port receives, as its own handler would.
    static std::string ReceiveAll(TComPort& port, size_t n) {
        // Takes over the port's OnRxChar for the call and leaves it empty afterwards, not as it
        // was, so a test that still expects replies in the window can't use this first. Ends at n
        // bytes or after five seconds: a short result means the time ran out, and a last read may
        // bring more than n, which is why callers compare the whole string.
        std::string got;
        port.OnRxChar = [&](TObject*, int) {
            const std::span<char> bytes = port.ReadAvailable();
            got.append(bytes.data(), bytes.size());
        };
        QDeadlineTimer end(5000);
        while (got.size() < n && !end.hasExpired()) QTest::qWait(5);
        // The handler holds a reference to the local string, so it must be gone before the return,
        // or a later byte would be appended to a dead object.
        port.OnRxChar = nullptr;
        return got;
    }

private slots:
    void initTestCase() {
        // A skip in initTestCase skips the whole class, so init never has to cope with a missing
        // server.
        if (!Ser2Net::Installed()) QSKIP("ser2net is not installed");
        qputenv("TOLVANE_PORT_DIR", m_folder.path().toLocal8Bit());
    }
    void init() {
        m_board = std::make_unique<PtyBoard>();
        m_server = std::make_unique<Ser2Net>();
        m_rawPort = Ser2Net::FreePort();
        m_rfc2217Port = Ser2Net::FreePort();
        // Both listeners lead to the same terminal: one passes bare bytes, the other speaks telnet
        // with RFC 2217, which can also carry line settings.
        QVERIFY(m_server->Start(m_board->slavePath(),
                                {{"tcp", m_rawPort, ""}, {"telnet(rfc2217),tcp", m_rfc2217Port, ""}}));
        Publish("RACK3", RawAddress());
        Publish("RACK3R", "rfc2217://127.0.0.1:" + std::to_string(m_rfc2217Port));
        CreateMainWindow();
    }
    // The window goes while the server still runs, and the server before the terminal it has open;
    // the other way round, a test's end would look like a lost board.
    void cleanup() {
        DestroyMainWindow();
        m_server.reset();
        m_board.reset();
    }

    void commandsAndRepliesPassThroughTheServer() {
        if (!Covers("socket")) QSKIP("another run covers this form");
        OpenFromWindow();
        QVERIFY(Form1->ComPort1->Connected());
        QCOMPARE(Form1->ComPort1->NetworkPeer(), "127.0.0.1:" + std::to_string(m_rawPort));
        Click(Form1->btAIS);
        // Nine bytes: the eight characters of the command and the carriage return that ends it.
        QCOMPARE(m_board->readExactly(9), std::string("#AIS4004\r"));
        QVERIFY(m_board->write("#!1234\r"));
        // The reply travels back through server, port and parser, so its value is waited for at
        // index 199 of the series. The memo is then read at once, without a wait, so its line has
        // to be there by the time the value is; it shows the reply without the carriage return.
        QTRY_COMPARE(Form1->Series1->YValues.Value(199), 1234.0);
        QCOMPARE(Form1->mmResponse->Lines()->Strings(Form1->mmResponse->Lines()->Count() - 1),
                 std::string("#!1234"));
    }

    // Every byte value both ways, 0xFF (telnet's escape) and NUL among them, unchanged.
    void everyByteValuePassesBothWays_data() {
        // These rows also serve secondConsoleIsRefusedAsForAHeldPort and
        // serverRestartedIsFollowedWithoutABox, whose data functions call this one; a column or
        // row added here reaches them too.
        QTest::addColumn<QString>("name");
        QTest::newRow("socket") << "RACK3";
        QTest::newRow("rfc2217") << "RACK3R";
    }
    void everyByteValuePassesBothWays() {
        QFETCH(QString, name);
        if (!Covers(FormOf(name))) QSKIP("another run covers this form");
        TComPort& port = *Form1->ComPort1;
        port.Port = name.toStdString();
        // OpenAndWait returns the error, if there was one, so an empty result is success and the
        // test reads as a negation.
        QVERIFY(!OpenAndWait(port));
        std::string all;
        for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
        // 512 bytes: the second round puts 0x00 right behind 0xFF at the seam, so the escape byte
        // is also tried with something after it and not just at the end.
        const std::string twice = all + all;
        QCOMPARE(port.WriteStr(twice), static_cast<int>(twice.size()));
        QCOMPARE(m_board->readExactly(twice.size()), twice);
        QVERIFY(m_board->write(twice));
        QCOMPARE(ReceiveAll(port, twice.size()), twice);
    }

    // Setup's choices, confirmed, reach the device behind an rfc2217 server (its pty's own settings);
    // one the server does not take fails the open, with the reason.
    void setupChoicesReachTheBoardsLine_data() {
        // The first two columns are the object name of a combo box in Setup and the entry to pick
        // there. An empty refusal means the open must succeed, and only then are speed and size
        // compared; a refused row's zeros are not looked at.
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<uint>("speed");
        QTest::addColumn<uint>("size");
        const auto row = [](const char* name, const char* list, const char* choice, const char* refusal,
                            speed_t speed, tcflag_t size) {
            QTest::newRow(name) << QString(list) << QString(choice) << QString(refusal) << uint(speed)
                                << uint(size);
        };
        row("115200 baud", "BaudRate", "115200", "", B115200, CS8);
        // termios has no 1.5 stop bits: ser2net leaves the request unanswered.
        row("1.5 stop bits", "StopBits", "1.5", "the server did not answer the request for stop bits", 0, 0);
    }
    void setupChoicesReachTheBoardsLine() {
        QFETCH(QString, list);
        QFETCH(QString, choice);
        QFETCH(QString, refusal);
        QFETCH(uint, speed);
        QFETCH(uint, size);
        if (!Covers("rfc2217")) QSKIP("another run covers this form");
        ModalBoxes boxes;
        boxes.onBox = [&](QWidget* box) {
            // A failed open brings a second box, which has none of these combo boxes: findChild
            // would return null there, so any box but Setup is passed over.
            if (box->windowTitle() != "Setup") return;
            auto* port = box->findChild<QComboBox*>("Port");
            port->setCurrentIndex(port->findText("RACK3R"));
            auto* setting = box->findChild<QComboBox*>(list);
            setting->setCurrentIndex(setting->findText(choice));
        };
        QElapsedTimer took;
        took.start();
        Click(Form1->btConnect);
        QTRY_VERIFY_WITH_TIMEOUT(!Form1->ComPort1->Opening(), 10000);
        // The ten seconds above only keep a hung open from blocking the run; this is the limit
        // that counts. It holds for the refused row too, where the server stays silent and the
        // port has to give up by itself.
        QVERIFY2(took.elapsed() < 6000, qPrintable(QString::number(took.elapsed())));
        if (!refusal.isEmpty()) {
            QVERIFY(!Form1->ComPort1->Connected());
            QCOMPARE(boxes.Seen().last().objectName, QString("InformationBox"));
            // The operator reads why below the designed text.
            QVERIFY2(boxes.Seen().last().detail.contains(refusal), qPrintable(boxes.Seen().last().detail));
            // The window shows only a box, so the open is repeated on the port itself to get at
            // the error. It fails for the same reason because the port keeps what Setup gave it.
            const std::optional<EComPort> error = OpenAndWait(*Form1->ComPort1);
            QVERIFY(error);
            QVERIFY2(error->Message().find(refusal.toStdString()) != std::string::npos, error->what());
            return;
        }
        QVERIFY(Form1->ComPort1->Connected());
        // A pseudo-terminal has no real line but keeps its termios settings, so what the server
        // set on the slave side can be read back here.
        const termios line = m_board->lineSettings();
        QCOMPARE(uint(cfgetospeed(&line)), speed);
        QCOMPARE(uint(line.c_cflag & CSIZE), size);
        Click(Form1->btAIS);
        QCOMPARE(m_board->readExactly(9), std::string("#AIS4004\r"));
        QVERIFY(m_board->write("#!77\r"));
        QTRY_COMPARE(Form1->Series1->YValues.Value(199), 77.0);
    }

    void secondConsoleIsRefusedAsForAHeldPort_data() { everyByteValuePassesBothWays_data(); }
    void secondConsoleIsRefusedAsForAHeldPort() {
        QFETCH(QString, name);
        if (!Covers(FormOf(name))) QSKIP("another run covers this form");
        // Stands for the other console: a port without a window, opened first and held to the end
        // of the test.
        TComPort first(nullptr);
        first.Port = name.toStdString();
        QVERIFY(!OpenAndWait(first));
        QElapsedTimer took;
        took.start();
        ModalBoxes boxes;
        OpenFromWindow(name.toStdString(), &boxes);
        QVERIFY(!Form1->ComPort1->Connected());
        // Setup's own box is the first, the refusal the second, hence index 1 below.
        QCOMPARE(boxes.Seen().size(), 2);
        QCOMPARE(boxes.Seen()[1].text,
                 QString("I can't use that serial port\nChech it's existence and/or if it's free."));
        QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
        // The first keeps the board.
        QCOMPARE(first.WriteStr("#DIL0200\r"), 9);
        QCOMPARE(m_board->readExactly(9), std::string("#DIL0200\r"));
        const std::optional<EComPort> error = OpenAndWait(*Form1->ComPort1);
        QVERIFY(error);
        // The same code a local device held by another program gives, so callers need no special
        // case for a network port.
        QCOMPARE(error->OsError(), EBUSY);
        QVERIFY2(error->Message().find("in use") != std::string::npos, error->what());
    }

    void failuresAreClearAndQuick_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason");
        // FreePort returns a number nobody listens on, so the loopback address refuses at once.
        QTest::newRow("refused") << QString("socket://127.0.0.1:%1").arg(Ser2Net::FreePort())
                                 << "connection refused";
        QTest::newRow("refused IPv6")
            << QString("socket://[::1]:%1").arg(Ser2Net::FreePort()) << "connection refused";
        // Names under .invalid are reserved never to resolve. The expected text stops after the
        // colon because the resolver's own words follow.
        QTest::newRow("unknown host") << "socket://no-such-host.invalid:2001"
                                      << "no-such-host.invalid:2001: ";
        QTest::newRow("no port") << "socket://127.0.0.1"
                                 << "socket://127.0.0.1: no port";
    }
    void failuresAreClearAndQuick() {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        if (!Covers("socket")) QSKIP("another run covers this form");
        Publish("NOWHERE", address.toStdString());
        TComPort& port = *Form1->ComPort1;
        port.Port = "NOWHERE";
        // The window goes on meanwhile: its timers keep their pace.
        int ticks = 0;
        // Declared after the counter and so destroyed before it: no timeout can reach a counter
        // that is gone.
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(20);
        QElapsedTimer took;
        took.start();
        const std::optional<EComPort> error = OpenAndWait(port);
        QVERIFY(error);
        QVERIFY2(error->Message().find(reason.toStdString()) != std::string::npos, error->what());
        QVERIFY(!port.Connected());
        QVERIFY2(took.elapsed() < 6000, qPrintable(QString::number(took.elapsed())));
        // Half the ideal number of ticks, less one, is enough on a busy machine. After 2000 ms
        // that is 2000 / 20 / 2 - 1 = 49 of 100; after 15 ms the integer divisions give 0 and the
        // bound is -1, so an open that fails at once passes without a tick.
        QVERIFY2(ticks >= took.elapsed() / 20 / 2 - 1,
                 qPrintable(QString("%1 ticks in %2 ms").arg(ticks).arg(took.elapsed())));
    }

    // An rfc2217 port gets Setup's settings again on its return, though the device was reset meanwhile.
    void serverRestartedIsFollowedWithoutABox_data() { everyByteValuePassesBothWays_data(); }
    void serverRestartedIsFollowedWithoutABox() {
        QFETCH(QString, name);
        if (!Covers(FormOf(name))) QSKIP("another run covers this form");
        const bool rfc2217 = name == "RACK3R";
        const uint16_t port = rfc2217 ? m_rfc2217Port : m_rawPort;
        const QString path = m_folder.path() + "/run-" + name + ".csv";
        QFile::remove(path);
        {
            // Lives only for this block, so the ModalBoxes made below counts nothing but what
            // appears from the loss on.
            ModalBoxes setup;
            setup.onBox = [&](QWidget* box) {
                if (box->windowTitle() != "Setup") return;
                auto* ports = box->findChild<QComboBox*>("Port");
                ports->setCurrentIndex(ports->findText(name));
                auto* baud = box->findChild<QComboBox*>("BaudRate");
                baud->setCurrentIndex(baud->findText("115200"));
            };
            Click(Form1->btConnect);
            QTRY_VERIFY_WITH_TIMEOUT(!Form1->ComPort1->Opening(), 10000);
        }
        QVERIFY(Form1->ComPort1->Connected());
        Form1->Keeping().StartRecording(path.toStdString(), false);
        QVERIFY(m_board->write("#!1\r"));
        QTRY_COMPARE(Form1->Series1->YValues.Value(199), 1.0);

        ModalBoxes boxes;
        m_server->Stop();
        QTRY_VERIFY2(Title().contains(QString(" — waiting for the board on 127.0.0.1:%1 since ").arg(port)),
                     qPrintable(Title()));
        // Plays the reset device: a speed other than the 115200 picked in Setup, so the check
        // after the return can tell whether the settings were sent again.
        m_board->setSpeed(B9600);
        // The event loop runs on while the server is away, so whatever the console tries in that
        // time must also do without a box.
        QTest::qWait(1500);
        // Started again without arguments, and it has to answer on the same port, as the published
        // link still holds the old address.
        QVERIFY(m_server->Start());
        QTRY_VERIFY_WITH_TIMEOUT(Form1->ComPort1->Connected(), 10000);
        QCOMPARE(Title(), QString("Tolvane test — recording"));
        QCOMPARE(Form1->ComPort1->Port, name.toStdString());
        const termios line = m_board->lineSettings();
        // A plain socket carries no line settings, so the board stays at 9600 there; over rfc2217
        // the port must have asked for 115200 again.
        QCOMPARE(cfgetospeed(&line), rfc2217 ? speed_t(B115200) : speed_t(B9600));
        Click(Form1->btDIL);
        QCOMPARE(m_board->readExactly(9), std::string("#DIL0200\r"));
        QVERIFY(m_board->write("#!2\r"));
        QTRY_COMPARE(Form1->Series1->YValues.Value(199), 2.0);
        QCOMPARE(boxes.Seen().size(), 0);
        Form1->Keeping().StopRecording();

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList tails;
        // mid(1) drops the header row, and section(',', 2) keeps a row from its third field on, so
        // "a,b,#!1,1" becomes "#!1,1". The first two fields are left out of the comparison.
        for (const QString& row : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts).mid(1))
            tails << row.section(',', 2);
        // Order matters: the loss and the return stand between the two replies. Rows for events
        // have an empty last field, hence their closing comma, and a sent carriage return is
        // recorded as the visible character U+240D.
        QCOMPARE(tails,
                 (QStringList{"#!1,1", "board lost: " + name + ",", "board back: " + name + ",",
                              "sent: #DIL0200" + QString(QChar(0x240D)) + ",", "#!2,2"}));
    }

    // TLS inside the connection, against ser2net with a CA and a server certificate made now: trusted
    // through ?ca=, the board is reached; checked against the system's store instead, it is refused and
    // the reason says why.
    void tlsServerCertificateIsChecked_data() {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("our CA") << true;
        QTest::newRow("system store") << false;
    }
    void tlsServerCertificateIsChecked() {
        QFETCH(bool, trusted);
        if (!Covers("socket")) QSKIP("another run covers this form");
        // Declared before the server, so the certificate files outlive the process that uses them.
        TestCertificates certs;
        QVERIFY(certs.Make());
        const uint16_t port = Ser2Net::FreePort();
        // Runs beside init's server on the same terminal; this test connects to none of init's
        // listeners.
        Ser2Net server;
        QVERIFY(server.Start(m_board->slavePath(), {{certs.ServerStack(), port, ""}}));
        std::string address = "socket+tls://127.0.0.1:" + std::to_string(port);
        if (trusted) address += "?ca=" + certs.Path("ca.pem").toStdString();
        Publish("RACK3S", address);
        TComPort& console = *Form1->ComPort1;
        console.Port = "RACK3S";
        if (!trusted) {
            const std::optional<EComPort> error = OpenAndWait(console);
            QVERIFY(error);
            QVERIFY2(error->Message().find("certificate does not verify") != std::string::npos,
                     error->what());
            QVERIFY(!console.Connected());
            return;
        }
        QVERIFY(!OpenAndWait(console));
        // The length is given because the literal holds a NUL, which would otherwise end the
        // string: nine bytes of command, 0xFF and 0x00 make eleven.
        const std::string bytes = std::string("#AIS4004\r\xff\x00", 11);
        QCOMPARE(console.WriteStr(bytes), 11);
        QCOMPARE(m_board->readExactly(11), bytes);
        QVERIFY(m_board->write(bytes));
        QCOMPARE(ReceiveAll(console, bytes.size()), bytes);
    }

    // Packets dropped, not refused: ser2net in a network namespace of the test's own behind a veth pair
    // whose near end goes down. Keepalive tells the loss within about ten seconds; the return follows
    // once the link is up again.
    void silentNetworkIsALoss() {
        if (!Covers("socket")) QSKIP("another run covers this form");
        if (::geteuid() != 0) QSKIP("needs root for a network namespace");
        // Declared before the server, so that ser2net is stopped before its namespace is taken
        // down.
        NetworkNamespace lab;
        if (!lab.Make()) QSKIP("no network namespace can be made here");
        const uint16_t port = Ser2Net::FreePort();
        Ser2Net server(lab.Prefix());
        // The server never hears of the loss either; a new connection has to push the old one out.
        QVERIFY(server.Start(m_board->slavePath(), {{"tcp", port, "kickolduser: true"}}, lab.FarAddress()));
        Publish("RACK9", "socket://" + lab.FarAddress().toStdString() + ":" + std::to_string(port));
        OpenFromWindow("RACK9");
        QVERIFY(Form1->ComPort1->Connected());
        Click(Form1->btAIS);
        QCOMPARE(m_board->readExactly(9), std::string("#AIS4004\r"));

        // Made only after the open, so Setup's box is not counted and the zero below covers loss
        // and return alone.
        ModalBoxes boxes;
        QElapsedTimer took;
        took.start();
        QVERIFY(lab.SetLink(false));
        // Nothing arrives to announce the loss, so the wait has to outlast the ten seconds or so
        // that keepalive takes.
        QTRY_VERIFY_WITH_TIMEOUT(Title().contains(" — waiting for the board on "), 15000);
        qInfo("loss noticed after %lld ms", took.elapsed());
        QVERIFY(lab.SetLink(true));
        QTRY_VERIFY_WITH_TIMEOUT(Form1->ComPort1->Connected(), 10000);
        QCOMPARE(boxes.Seen().size(), 0);
    }
};

TOLVANE_GUI_TEST_MAIN(NetworkPortTest)
#include "NetworkPortTest.moc"
