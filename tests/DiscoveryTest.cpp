#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "link/AdvertisedPorts.h"
#include "platform/network/ServiceBrowser.h"
#include "platform/serial/PortRegistry.h"
#include "support/ConsoleFixture.h"
#include "support/MdnsLab.h"
#include "support/ModalBoxes.h"
#include "support/PtyBoard.h"
#include "support/Ser2Net.h"

// Boards that a real ser2net advertises over mDNS, through a real avahi-daemon and a system bus of the
// test's own, in a network namespace of its own (tests/support/mdns-lab.sh): what Setup lists, what
// opens, what goes, and what is never listed.
class DiscoveryTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_folder;
    std::unique_ptr<PtyBoard> m_board;
    std::unique_ptr<Ser2Net> m_server;
    uint16_t m_rfc2217Port = 0;
    uint16_t m_rawPort = 0;
    std::vector<std::unique_ptr<QProcess>> m_published;

    static QStringList Listed() {
        QStringList names;
        for (const std::string& name : PortRegistry::PortNames()) names << QString::fromStdString(name);
        return names;
    }
    static QComboBox* PortList(QWidget* box) { return box->findChild<QComboBox*>("Port"); }
    static QStringList Items(const QComboBox* list) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
        return items;
    }
    void Click(TButton* button) { QTest::mouseClick(button->Handle(), Qt::LeftButton); }

    // A hand-made advertisement, as avahi-publish makes it, for as long as the test runs; on `host`, whose
    // address PublishAddress gives, when not empty.
    QProcess* Publish(const QString& name, uint16_t port, const QList<QByteArray>& txt,
                      const QString& host = {}) {
        QStringList arguments{"-s", name, "_iostream._tcp", QString::number(port)};
        if (!host.isEmpty()) arguments.prepend("--host=" + host);
        for (const QByteArray& record : txt) arguments << QString::fromLatin1(record);
        return Run(arguments);
    }
    QProcess* PublishAddress(const QString& host, const QString& address) {
        return Run({"-a", "-R", host, address});
    }
    QProcess* Run(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        // Odd bytes must reach the record as they are, not as this locale would encode them.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setProgram("avahi-publish");
        process->setArguments(arguments);
        process->start();
        if (!process->waitForStarted(5000)) return nullptr;
        m_published.push_back(std::move(process));
        return m_published.back().get();
    }

private slots:
    void initTestCase() {
        if (!MdnsLab::Inside()) QSKIP("runs in the mDNS lab (tests/support/mdns-lab.sh)");
        if (!Ser2Net::Installed()) QSKIP("ser2net is not installed");
        qputenv("TOLVANE_PORT_DIR", m_folder.path().toLocal8Bit());
        QVERIFY(QFile::link("/dev/null", m_folder.filePath("BENCH1")));
        m_board = std::make_unique<PtyBoard>();
        m_server = std::make_unique<Ser2Net>();
        m_rfc2217Port = Ser2Net::FreePort();
        m_rawPort = Ser2Net::FreePort();
        QVERIFY(m_server->Start(m_board->slavePath(),
                                {{"telnet(rfc2217),tcp", m_rfc2217Port, "mdns: true\n    mdns-name: rack-b1"},
                                 {"tcp", m_rawPort, "mdns: true\n    mdns-name: rack-b2"}},
                                MdnsLab::Address()));
    }
    void init() {
        QVERIFY(MdnsLab::AvahiRunning() || MdnsLab::StartAvahi());
        PortRegistry::Advertised().Clear();
        CreateMainWindow();
    }
    void cleanup() {
        DestroyMainWindow();
        PortRegistry::Advertised().Clear();
    }
    void cleanupTestCase() {
        for (auto& process : m_published) {
            process->terminate();
            process->waitForFinished(3000);
        }
        m_server.reset();
    }

    // Both forms are listed under their advertised names beside the folder's, and the one picked in
    // Setup opens by the advertised address and carries commands and replies.
    void advertisedBoardIsListedAndOpens() {
        Form1->Discovery().Start();
        QTRY_VERIFY_WITH_TIMEOUT(
            Listed().contains("rack-b1 (network)") && Listed().contains("rack-b2 (network)"), 15000);
        const std::string address = PortRegistry::NetworkAddressOf("rack-b1 (network)");
        QCOMPARE(address,
                 "rfc2217://" + MdnsLab::Address().toStdString() + ":" + std::to_string(m_rfc2217Port));
        QCOMPARE(PortRegistry::NetworkAddressOf("rack-b2 (network)"),
                 "socket://" + MdnsLab::Address().toStdString() + ":" + std::to_string(m_rawPort));

        ModalBoxes boxes;
        QStringList shown;
        boxes.onBox = [&](QWidget* box) {
            if (box->windowTitle() != "Setup") return;
            QComboBox* ports = PortList(box);
            shown = Items(ports);
            ports->setCurrentIndex(ports->findText("rack-b1 (network)"));
        };
        Click(Form1->btConnect);
        QTRY_VERIFY_WITH_TIMEOUT(!Form1->ComPort1->Opening(), 10000);
        QVERIFY(shown.contains("BENCH1"));
        QVERIFY(shown.contains("rack-b1 (network)"));
        QVERIFY(Form1->ComPort1->Connected());
        QCOMPARE(Form1->ComPort1->Port, std::string("rack-b1 (network)"));
        Click(Form1->btAIS);
        QCOMPARE(m_board->readExactly(9), std::string("#AIS4004\r"));
        QVERIFY(m_board->write("#!1234\r"));
        QTRY_COMPARE(Form1->Series1->YValues.Value(199), 1234.0);
        Form1->ComPort1->Close();
    }

    // Advertisements that are not what the console speaks stay out of the list; one it speaks, sent at the
    // same time, shows that the others were heard.
    void strangeAdvertisementsAreNotListed() {
        QVERIFY(Publish("odd-stack", 4001, {"provider=ser2net", "gensiostack=telnet(rfc2217),mux,tcp"}));
        QVERIFY(Publish("odd-bytes", 4002, {"provider=ser2net", QByteArray("gensiostack=tcp\xff\x01")}));
        QVERIFY(Publish("two-stacks", 4003, {"gensiostack=tcp", "gensiostack=telnet(rfc2217),tcp"}));
        QVERIFY(Publish("evil\x1b[2J", 4004, {"gensiostack=tcp"}));
        QVERIFY(Publish("sentinel", 4005, {"provider=ser2net", "gensiostack=tcp"}));
        Form1->Discovery().Start();
        QTRY_VERIFY_WITH_TIMEOUT(Listed().contains("sentinel (network)"), 15000);
        QTRY_VERIFY(Form1->Discovery().Settled());
        for (const QString& name : Listed())
            QVERIFY2(!name.startsWith("odd-") && !name.startsWith("two-") && !name.startsWith("evil"),
                     qPrintable(name));
    }

    // An advertisement whose host moves to another address while the name stands, as after a new DHCP
    // lease, is listed at the new address; a withdrawal of the name is the only other news there is.
    void changedAddressIsFollowed() {
        QProcess* address = PublishAddress("moving-host.local", "10.214.0.50");
        QVERIFY(address);
        QVERIFY(Publish("moving", 4020, {"provider=ser2net", "gensiostack=tcp"}, "moving-host.local"));
        Form1->Discovery().Start();
        QTRY_COMPARE_WITH_TIMEOUT(PortRegistry::NetworkAddressOf("moving (network)"),
                                  std::string("socket://10.214.0.50:4020"), 15000);
        address->terminate();
        QVERIFY(address->waitForFinished(3000));
        QVERIFY(PublishAddress("moving-host.local", "10.214.0.51"));
        QTRY_COMPARE_WITH_TIMEOUT(PortRegistry::NetworkAddressOf("moving (network)"),
                                  std::string("socket://10.214.0.51:4020"), 15000);
    }

    // A name goes from the open Setup box when its server stops, and comes back when it starts again.
    void nameGoesWhenItsServerStops() {
        Form1->Discovery().Start();
        QTRY_VERIFY_WITH_TIMEOUT(Listed().contains("rack-b1 (network)"), 15000);
        ModalBoxes boxes;
        bool gone = false;
        bool back = false;
        bool done = false;
        boxes.answerWhen = [&] { return done; };
        // The box runs its own loop: the server is stopped and started from inside it.
        boxes.onBox = [&](QWidget* box) {
            if (box->windowTitle() != "Setup") return;
            QComboBox* ports = PortList(box);
            const auto listed = [ports] { return Items(ports).contains("rack-b1 (network)"); };
            if (listed()) {
                // The operator's choice goes with the name for a moment, and comes back with it.
                ports->setCurrentIndex(ports->findText("rack-b1 (network)"));
                m_server->Stop();
                [[maybe_unused]] const bool went = QTest::qWaitFor([&] { return !listed(); }, 15000);
                gone = !listed() && Items(ports).contains("BENCH1");
                if (m_server->Start()) [[maybe_unused]]
                    const bool came = QTest::qWaitFor(listed, 15000);
                back = listed() && ports->currentText() == "rack-b1 (network)";
            }
            done = true;
        };
        Form1->ComPort1->Port = "BENCH1";
        Click(Form1->btConnect);
        QVERIFY(gone);
        QVERIFY(back);
        QCOMPARE(Form1->ComPort1->Port, std::string("rack-b1 (network)"));
        QTRY_VERIFY_WITH_TIMEOUT(!Form1->ComPort1->Opening(), 10000);
        Form1->ComPort1->Close();
    }

    // A plan over a rack found by mDNS: a pattern matches the advertised names, each board runs in a
    // process of its own at the address found, and the report has a suite per board with that address.
    void rackFoundOnTheNetworkRunsAsABatch_data() {
        // Each row a rack of its own names: a name withdrawn a moment ago may still resolve to its old port.
        QTest::addColumn<QString>("rack");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QStringList>("boards");
        QTest::newRow("a pattern") << "rack-c" << QStringList{"rack-c*"}
                                   << QStringList{"rack-c1 (network)", "rack-c2 (network)"};
        QTest::newRow("one advertised name, alone")
            << "rack-d" << QStringList{"rack-d2 (network)"} << QStringList{"rack-d2 (network)"};
        // As ser2net's configuration names it: found nowhere else, so the network is asked.
        QTest::newRow("the advertised name as written")
            << "rack-f" << QStringList{"rack-f1"} << QStringList{"rack-f1"};
        // The batch looks them up once: each board's run is given its address, and the report has it.
        QTest::newRow("advertised names as written, a batch")
            << "rack-g" << QStringList{"rack-g1", "rack-g2"} << QStringList{"rack-g1", "rack-g2"};
        // BENCH1 in the folder leads to /dev/null, which no plan gets through.
        QTest::newRow("--address over the folder's name")
            << "rack-e" << QStringList{"BENCH1", "--address", "ADDRESS1"} << QStringList{"BENCH1"};
    }
    void rackFoundOnTheNetworkRunsAsABatch() {
        QFETCH(QString, rack);
        QFETCH(QStringList, ports);
        QFETCH(QStringList, boards);
        QTemporaryDir hidden;
        struct Sims : std::vector<std::unique_ptr<QProcess>> {
            ~Sims() {
                for (auto& sim : *this) {
                    sim->terminate();
                    sim->waitForFinished();
                }
            }
        } sims;
        std::vector<std::unique_ptr<Ser2Net>> servers;
        QStringList addresses;
        for (int n = 1; n <= 2; ++n) {
            auto sim = std::make_unique<QProcess>();
            sim->start(TOLVANE_BOARD_SIM_PATH,
                       {"--port-dir", hidden.path(), "--name", QString("C%1").arg(n)});
            QVERIFY(sim->waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(hidden.filePath(QString("C%1").arg(n))).isSymLink(), 10000);
            const std::string device =
                QFileInfo(hidden.filePath(QString("C%1").arg(n))).symLinkTarget().toStdString();
            sims.push_back(std::move(sim));
            const uint16_t port = Ser2Net::FreePort();
            const std::string stack = n == 1 ? "telnet(rfc2217),tcp" : "tcp";
            servers.push_back(std::make_unique<Ser2Net>());
            QVERIFY(servers.back()->Start(
                device,
                {{stack, port, "mdns: true\n    mdns-name: " + rack.toStdString() + std::to_string(n)}},
                MdnsLab::Address()));
            addresses
                << QString("%1://%2:%3").arg(n == 1 ? "rfc2217" : "socket", MdnsLab::Address()).arg(port);
        }
        // A new service is announced once avahi has probed for its name: the run starts after that.
        Form1->Discovery().Start();
        QTRY_VERIFY_WITH_TIMEOUT(
            Listed().contains(rack + "1 (network)") && Listed().contains(rack + "2 (network)"), 15000);
        QProcess console;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("TOLVANE_PORT_DIR", m_folder.path());
        console.setProcessEnvironment(environment);
        QStringList arguments{"--run", TOLVANE_EXAMPLE_PLAN, "--report", hidden.filePath("rack.xml")};
        for (int i = 0; i < ports.size(); ++i) {
            if (ports[i] == "--address") {
                arguments << ports[i] << addresses.at(0);
                ++i;
            } else {
                arguments << "--port" << ports[i];
            }
        }
        console.start(TOLVANE_CONSOLE_PATH, arguments);
        QVERIFY(console.waitForFinished(60000));
        const QString out = console.readAllStandardOutput();
        QVERIFY2(console.exitCode() == 0, qPrintable(out + console.readAllStandardError()));
        QFile file(hidden.filePath("rack.xml"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString report = file.readAll();
        QVERIFY2(out.contains("PASS  outputs"), qPrintable(out));
        // One board alone is today's single run, its report and lines without the board's name.
        if (boards.size() == 1) return;
        for (const QString& board : boards) {
            QVERIFY2(out.contains(board + "  PASS"), qPrintable(out));
            QVERIFY2(report.contains("<testsuite name=\"" + board + "\""), qPrintable(report));
            const QString address = addresses.at(board.mid(6, 1).toInt() - 1);
            QVERIFY2(report.contains(address), qPrintable(report));
        }
        QCOMPARE(report.count("<testsuite "), boards.size());
    }

    // A daemon that restarts takes what it listed with it, and a server that advertises anew is back.
    void namesFollowTheDaemonsRestart() {
        Form1->Discovery().Start();
        QTRY_VERIFY_WITH_TIMEOUT(Listed().contains("rack-b1 (network)"), 15000);
        QVERIFY(MdnsLab::StopAvahi());
        QTRY_VERIFY_WITH_TIMEOUT(!Listed().contains("rack-b1 (network)"), 10000);
        QVERIFY(Listed().contains("BENCH1"));
        QVERIFY(MdnsLab::StartAvahi());
        // ser2net advertises again only from its own start.
        QVERIFY(m_server->Start());
        QTRY_VERIFY_WITH_TIMEOUT(Listed().contains("rack-b1 (network)"), 15000);
    }

    // With no daemon to ask, Setup opens at once with the folder's names, and no box tells of it.
    void withoutTheDaemonSetupOpensAtOnce() {
        QVERIFY(MdnsLab::StopAvahi());
        Form1->Discovery().Start();
        ModalBoxes boxes;
        QStringList shown;
        QElapsedTimer clock;
        qint64 openedAfter = -1;
        boxes.onBox = [&](QWidget* box) {
            if (box->windowTitle() != "Setup") return;
            openedAfter = clock.elapsed();
            shown = Items(PortList(box));
        };
        clock.start();
        Form1->ComPort1->Port = "BENCH1";
        Click(Form1->btConnect);
        // Generous for a loaded machine; a wait for the network would take seconds.
        QVERIFY2(openedAfter >= 0 && openedAfter < 1500, qPrintable(QString::number(openedAfter)));
        QVERIFY(shown.contains("BENCH1"));
        for (const QString& name : shown) QVERIFY2(!name.endsWith(" (network)"), qPrintable(name));
        QTRY_VERIFY(Form1->Discovery().Settled());
        for (const ModalBoxes::Box& box : boxes.Seen())
            QVERIFY2(box.title == "Setup" || box.text.contains("serial port"), qPrintable(box.text));
        QVERIFY(MdnsLab::StartAvahi());
    }
};

TOLVANE_GUI_TEST_MAIN(DiscoveryTest)
#include "DiscoveryTest.moc"
