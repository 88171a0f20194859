/*
 * Turns advertisements into listed ports and keeps the list of them, all without a network.
 * PortFromAdvert is fed hand-made adverts row by row and must give either a name and an address or
 * the exact words of its refusal. AdvertisedPorts is then driven with sightings and losses keyed
 * by interface, a number and instance name, while its OnChanged callback counts how often a
 * listener is told. No application object or event loop runs here, so the results and callbacks
 * are checked right after the calls that cause them.
 */
#include <QtTest>

#include "link/AdvertisedPorts.h"
#include "link/ServiceAdvert.h"

namespace {
// Copies by length, so NULs and bytes that are not UTF-8 reach PortFromAdvert unchanged; a way
// through QString would replace the invalid ones and the rows for them would test nothing.
std::string Bytes(const QByteArray& bytes) {
    return bytes.toStdString();
}
}  // namespace

// What an mDNS advertisement may put in the port list: data from the network, so every field is
// checked and the address is built from the numeric address and port alone.
class ServiceAdvertTest : public QObject {
    Q_OBJECT
private slots:
    void advert_data() {
        QTest::addColumn<QByteArray>("instance");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QList<QByteArray>>("txt");
        QTest::addColumn<QString>("name");     // empty: not listed
        QTest::addColumn<QString>("address");  // or the reason it is not listed
        // Stands before the stack record in the first row and after it in the second: the order of
        // the records must not matter.
        const QByteArray ser2net = "provider=ser2net";
        QTest::newRow("telnet with the COM-PORT option")
            << QByteArray("rack-b1") << "10.214.0.2" << 3001
            << QList<QByteArray>{ser2net, "gensiostack=telnet(rfc2217),tcp"} << "rack-b1 (network)"
            << "rfc2217://10.214.0.2:3001";
        QTest::newRow("telnet, as newer ser2net writes the COM-PORT option's stack")
            << QByteArray("rack-b1") << "10.214.0.2" << 3001
            << QList<QByteArray>{"gensiostack=telnet,tcp", ser2net} << "rack-b1 (network)"
            << "rfc2217://10.214.0.2:3001";
        // The vendor record holds bytes that are not UTF-8. They belong to a record the address
        // does not need, so they must not cost the board its place in the list.
        QTest::newRow("raw TCP, USB records beside it")
            << QByteArray("rack-b2") << "10.214.0.2" << 3002
            << QList<QByteArray>{"devicevendor=\xff\x01", "gensiostack=tcp", ser2net} << "rack-b2 (network)"
            << "socket://10.214.0.2:3002";
        // The ssl layer between telnet and tcp adds "+tls" to the scheme. No provider record is
        // given: the option spelled out in the stack is enough.
        QTest::newRow("TLS forms") << QByteArray("tls board") << "192.0.2.7" << 443
                                   << QList<QByteArray>{"gensiostack=telnet(rfc2217),ssl,tcp"}
                                   << "tls board (network)"
                                   << "rfc2217+tls://192.0.2.7:443";
        // An IPv6 address is put in brackets, or its colons would run into the one before the
        // port: fd00::2 and 7 give [fd00::2]:7.
        QTest::newRow("raw TLS, IPv6") << QByteArray("b6") << "fd00::2" << 7
                                       << QList<QByteArray>{"gensiostack=ssl,tcp"} << "b6 (network)"
                                       << "socket+tls://[fd00::2]:7";
        QTest::newRow("UTF-8 name") << QByteArray("Prüfplatz 3") << "10.0.0.3" << 1
                                    << QList<QByteArray>{"gensiostack=tcp"} << "Prüfplatz 3 (network)"
                                    << "socket://10.0.0.3:1";

        // Adds a row with an empty name, which sends advert() down its refusal branch; the reason
        // then travels in the address column and is compared word for word.
        const auto refused = [](const char* row, const QByteArray& instance, const QString& host, int port,
                                const QList<QByteArray>& txt, const char* why) {
            QTest::newRow(row) << instance << host << port << txt << QString() << QString(why);
        };
        // A stack that is accepted by itself, so the rows using it can be refused only for the
        // host, port or name they vary.
        const QList<QByteArray> raw{"gensiostack=tcp"};
        refused("a stack the console does not speak", "b", "10.0.0.1", 1,
                {"gensiostack=telnet(rfc2217),mux,tcp"}, "a stack the console does not speak");
        refused("odd bytes in the stack", "b", "10.0.0.1", 1, {QByteArray("gensiostack=tcp\xff\x01")},
                "a stack the console does not speak");
        // The length is given because a QByteArray built from the pointer alone ends at the first
        // NUL and would hold a plain, acceptable "gensiostack=tcp". The 17 bytes are 12 up to the
        // equals sign, 3 for tcp, the NUL and the x.
        refused("a NUL in the stack", "b", "10.0.0.1", 1, {QByteArray("gensiostack=tcp\0x", 17)},
                "a stack the console does not speak");
        refused("no stack", "b", "10.0.0.1", 1, {"provider=ser2net"}, "no gensiostack record");
        // Either record would do alone; together they leave open which one holds, so neither is
        // picked.
        refused("two stacks", "b", "10.0.0.1", 1, {"gensiostack=tcp", "gensiostack=telnet(rfc2217),tcp"},
                "more than one gensiostack record");
        // Pasted into an address, this host would bring a path and a query of its own along.
        refused("a host name instead of an address", "b", "evil.example/x?ca=/etc/shadow", 1, raw,
                "no numeric address");
        refused("an octet out of range", "b", "10.0.0.256", 1, raw, "no numeric address");
        refused("an IPv6 scope", "b", "fe80::1%eth0", 1, raw, "no numeric address");
        refused("port 0", "b", "10.0.0.1", 0, raw, "no port");
        refused("this machine", "b", "127.0.0.1", 22, raw, "an address that is no board's");
        refused("broadcast", "b", "255.255.255.255", 1, raw, "an address that is no board's");
        refused("multicast", "b", "224.0.0.251", 1, raw, "an address that is no board's");
        refused("IPv6 loopback", "b", "::1", 1, raw, "an address that is no board's");
        // The three bytes are valid UTF-8 for U+200B, so a check of the encoding alone would let
        // the name through.
        refused("a zero-width space, to pass for another name", "rack\xe2\x80\x8b-b1", "10.0.0.1", 1, raw,
                "an instance name that is not printable text");
        // The literal is split because a hex escape takes in all hex digits that follow: unsplit,
        // the 1 would become part of \xae.
        refused("a direction override",
                "b\xe2\x80\xae"
                "1",
                "10.0.0.1", 1, raw, "an instance name that is not printable text");
        refused("spaces that push the mark out of sight", "b                    x", "10.0.0.1", 1, raw,
                "an instance name that is not printable text");
        refused("a control character in the name", "b\x1b[2J", "10.0.0.1", 1, raw,
                "an instance name that is not printable text");
        refused("not UTF-8", "b\xff", "10.0.0.1", 1, raw, "an instance name that is not printable text");
        // C0 AF is a slash written in two bytes where one would do; a lax decoder would turn it
        // into the character the next row refuses.
        refused("an overlong UTF-8 form", "b\xc0\xaf", "10.0.0.1", 1, raw,
                "an instance name that is not printable text");
        refused("a slash", "../../dev/ttyS0", "10.0.0.1", 1, raw,
                "an instance name that is not printable text");
        refused("empty", "", "10.0.0.1", 1, raw, "no instance name of a usable length");
        // A DNS label holds at most 63 bytes, so 64 is the first length that is too long.
        refused("longer than DNS-SD allows", QByteArray(64, 'a'), "10.0.0.1", 1, raw,
                "no instance name of a usable length");
    }
    void advert() {
        QFETCH(QByteArray, instance);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QList<QByteArray>, txt);
        QFETCH(QString, name);
        QFETCH(QString, address);
        ServiceAdvert advert{Bytes(instance), host.toStdString(), static_cast<std::uint16_t>(port), {}};
        for (const QByteArray& record : txt) advert.txt.push_back(Bytes(record));
        std::string why;
        const std::optional<AdvertisedPort> listed = PortFromAdvert(advert, &why);
        // A refusal gives no port but must give its reason; there is nothing further to compare.
        if (name.isEmpty()) {
            QVERIFY(!listed);
            QCOMPARE(QString::fromStdString(why), address);
            return;
        }
        QVERIFY2(listed, why.c_str());
        QCOMPARE(QString::fromStdString(listed->name), name);
        QCOMPARE(QString::fromStdString(listed->address), address);
        // A name made here must also be recognised later as one that came from an advertisement.
        QVERIFY(IsAdvertisedName(listed->name));
    }

    // One name heard on two interfaces stays listed until both are gone, by the address heard first;
    // a change is told only when the names change.
    void namesComeAndGo() {
        AdvertisedPorts ports;
        int told = 0;
        ports.OnChanged = [&] { ++told; };
        // Same name, different addresses: which of the two AddressOf gives shows which sighting
        // counts.
        const AdvertisedPort one{"b1 (network)", "socket://10.0.0.1:1"};
        const AdvertisedPort again{"b1 (network)", "socket://10.0.1.1:1"};
        QVERIFY(ports.Found({2, 0, "b1"}, one));
        QVERIFY(!ports.Found({3, 0, "b1"}, again));
        QCOMPARE(told, 1);
        QCOMPARE(ports.AddressOf("b1 (network)"), one.address);
        // The name lives on through interface 3, so Lost returns false and tells nobody, though
        // the address moves to the second sighting.
        QVERIFY(!ports.Lost({2, 0, "b1"}));
        QCOMPARE(ports.AddressOf("b1 (network)"), again.address);
        QVERIFY(ports.Lost({3, 0, "b1"}));
        QVERIFY(ports.Names().empty());
        // Losing what is already gone changes nothing. The two calls told are the first find and
        // the last loss.
        QVERIFY(!ports.Lost({3, 0, "b1"}));
        QCOMPARE(told, 2);

        // Ten names more than the list takes: the surplus is not listed, so a flooded network
        // cannot grow the list without end.
        for (std::size_t i = 0; i < AdvertisedPorts::kMost + 10; ++i)
            ports.Found({1, 0, std::to_string(i)}, {std::to_string(i) + " (network)", "socket://10.0.0.1:1"});
        QCOMPARE(ports.Names().size(), AdvertisedPorts::kMost);
        QVERIFY(ports.Clear());
        QVERIFY(ports.Names().empty());
    }

    // A batch is told once at its end, and not at all when the names end as they were; a change made by
    // a batch inside it waits for the outer one, and a batch that throws tells what it did.
    void batch_data() {
        // "+2 b2" finds b2 on interface 2 and "-2 b2" loses it there; "inner " wraps the change in
        // a nested batch. The list holds b1 on interface 1 at the start.
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<int>("told");
        QTest::newRow("two names found") << QStringList{"+2 b2", "+3 b3"} << 1;
        QTest::newRow("a name lost, the list cleared") << QStringList{"+2 b2", "-1 b1", "clear"} << 1;
        QTest::newRow("found and lost again") << QStringList{"+2 b2", "-2 b2"} << 0;
        // b1 comes back with another address than it had, and still nothing is told: names are
        // compared, not addresses.
        QTest::newRow("cleared and found again") << QStringList{"clear", "+1 b1"} << 0;
        QTest::newRow("heard on a second interface") << QStringList{"+2 b1"} << 0;
        QTest::newRow("nothing") << QStringList{} << 0;
        QTest::newRow("a batch inside") << QStringList{"+2 b2", "inner +3 b3", "inner -3 b3"} << 1;
        // The throw ends the loop, so b3 is never found; the one call is for b2.
        QTest::newRow("thrown after a change") << QStringList{"+2 b2", "throw", "+3 b3"} << 1;
        QTest::newRow("thrown before any") << QStringList{"throw", "+2 b2"} << 0;
    }
    void batch() {
        QFETCH(QStringList, changes);
        QFETCH(int, told);
        AdvertisedPorts ports;
        // Found before the listener is set, so this sighting is not counted.
        ports.Found({1, 0, "b1"}, {"b1 (network)", "socket://10.0.0.1:1"});
        int heard = 0;
        ports.OnChanged = [&] { ++heard; };
        // The interface is the single digit after the sign, and the name starts at the fourth
        // character.
        const auto change = [&ports](QString text) {
            if (text == "throw") throw std::runtime_error("thrown");
            if (text == "clear") return void(ports.Clear());
            const int interface = text.mid(1, 1).toInt();
            const std::string name = text.mid(3).toStdString();
            if (text.startsWith('+'))
                ports.Found({interface, 0, name}, {name + " (network)", "socket://10.0.0.2:1"});
            else
                ports.Lost({interface, 0, name});
        };
        bool changed = false;
        bool thrown = false;
        try {
            changed = ports.Batch([&] {
                for (const QString& text : changes) {
                    if (text.startsWith("inner "))
                        ports.Batch([&] { change(text.mid(6)); });
                    else
                        change(text);
                    // Nothing is told while the batch goes on.
                    QCOMPARE(heard, 0);
                }
            });
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        QCOMPARE(thrown, changes.contains("throw"));
        QCOMPARE(heard, told);
        // A batch that throws returns no value, so there is an answer to compare only when it
        // ended normally.
        if (!thrown) QCOMPARE(changed, told == 1);
        // The listener stays, thrown or not.
        QVERIFY(ports.Found({9, 0, "b9"}, {"b9 (network)", "socket://10.0.0.9:1"}));
        // Outside a batch a change is told at once, which also shows that the throw did not leave
        // the batch open.
        QCOMPARE(heard, told + 1);
    }
};

QTEST_APPLESS_MAIN(ServiceAdvertTest)
#include "ServiceAdvertTest.moc"
