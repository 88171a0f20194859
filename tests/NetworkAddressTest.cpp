/*
 * Feeds address strings to LooksLikeNetworkAddress and ParseNetworkAddress and checks the outcome
 * from three sides. Good addresses must pass both functions and yield the expected kind, TLS flag,
 * host, port, file paths and display text. Bad ones have a known scheme but a mistake further on,
 * and must fail with one exact message. Strings that are no address at all must be turned down by
 * both functions. Each test reads its rows from the _data function of the same name.
 */
#include <QtTest>

#include "link/NetworkAddress.h"

// Lets the enum be stored in a QVariant, which the "kind" column needs; it has to stand at global
// scope, ahead of its first use in addColumn.
Q_DECLARE_METATYPE(NetworkAddress::Kind)

// Addresses as an operator types them: what each means, and for each mistake the reason shown.
class NetworkAddressTest : public QObject {
    Q_OBJECT
private slots:
    void good_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<NetworkAddress::Kind>("kind");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QStringList>("files");  // ca, cert, key
        QTest::addColumn<QString>("display");
        using K = NetworkAddress::Kind;
        // Three empty strings rather than an empty list, because good() always builds a list of
        // three paths to compare with.
        const QStringList none{"", "", ""};
        QTest::newRow("telnet") << "rfc2217://rack3:2001" << K::Rfc2217 << false << "rack3" << 2001 << none
                                << "rack3:2001";
        QTest::newRow("plain TCP, IPv4") << "socket://127.0.0.1:7302" << K::Socket << false << "127.0.0.1"
                                         << 7302 << none << "127.0.0.1:7302";
        // The brackets only separate the address from the port: they are dropped from host, giving
        // "::1", and put back by Display().
        QTest::newRow("IPv6 in brackets")
            << "rfc2217://[::1]:2001" << K::Rfc2217 << false << "::1" << 2001 << none << "[::1]:2001";
        QTest::newRow("IPv6 with a zone and an IPv4 tail")
            << "socket://[fe80::ffff:10.0.0.1%eth0]:1" << K::Socket << false << "fe80::ffff:10.0.0.1%eth0"
            << 1 << none << "[fe80::ffff:10.0.0.1%eth0]:1";
        // The scheme is matched without regard to case, and 65535 is the top of the port range;
        // the row above covers the bottom, 1.
        QTest::newRow("scheme in capitals, highest port")
            << "RFC2217+TLS://lab-board.example_net:65535" << K::Rfc2217 << true << "lab-board.example_net"
            << 65535 << none << "lab-board.example_net:65535";
        // Options may come in any order, yet the paths are compared as ca, cert, key. A path may
        // contain a space, which the address part may not, and the display text leaves the options
        // out.
        QTest::newRow("TLS with all files, any order")
            << "socket+tls://[::1]:7303?key=/k/c.key&ca=/etc/ca.pem&cert=./my cert.pem" << K::Socket << true
            << "::1" << 7303 << QStringList{"/etc/ca.pem", "./my cert.pem", "/k/c.key"} << "[::1]:7303";
        QTest::newRow("TLS trusting a CA only")
            << "rfc2217+tls://rack3:2001?ca=ca.pem" << K::Rfc2217 << true << "rack3" << 2001
            << QStringList{"ca.pem", "", ""} << "rack3:2001";
        // The port is read as decimal however many zeros lead it: 00080 is 80, not an octal
        // number.
        QTest::newRow("leading zeros in the port")
            << "socket://h:00080" << K::Socket << false << "h" << 80 << none << "h:80";
    }
    void good() {
        QFETCH(QString, text);
        QFETCH(QStringList, files);
        QVERIFY(LooksLikeNetworkAddress(text.toStdString()));
        std::string why;
        const std::optional<NetworkAddress> address = ParseNetworkAddress(text.toStdString(), &why);
        // On failure this prints the parser's reason and leaves the function, so the lines below
        // dereference address only when it holds a value.
        QVERIFY2(address, why.c_str());
        QTEST(address->kind, "kind");
        QTEST(address->tls, "tls");
        QTEST(QString::fromStdString(address->host), "host");
        // QTEST compares with the current row's column and needs the same type on both sides,
        // hence the int.
        QTEST(int(address->port), "port");
        QCOMPARE(
            (QStringList{QString::fromStdString(address->caFile), QString::fromStdString(address->certFile),
                         QString::fromStdString(address->keyFile)}),
            files);
        QTEST(QString::fromStdString(address->Display()), "display");
    }

    void bad_data() {
        QTest::addColumn<QString>("text");
        // The whole message is compared, quotes included, so rewording one in the parser means
        // changing its row here.
        QTest::addColumn<QString>("why");
        QTest::newRow("no port") << "rfc2217://rack3"
                                 << "no port";
        QTest::newRow("colon, no port") << "rfc2217://rack3:"
                                        << "no port";
        QTest::newRow("IPv6, no port") << "socket://[::1]"
                                       << "no port";
        QTest::newRow("port zero") << "socket://rack3:0"
                                   << "port out of range (1 to 65535)";
        QTest::newRow("port too high") << "socket://rack3:65536"
                                       << "port out of range (1 to 65535)";
        // Too many digits for a 64-bit integer: the value must neither wrap into the valid range
        // nor be reported as not a number.
        QTest::newRow("port far too long") << "socket://rack3:99999999999999999999999"
                                           << "port out of range (1 to 65535)";
        QTest::newRow("port not a number") << "socket://rack3:telnet"
                                           << "the port is not a number: \"telnet\"";
        // A sign is not a digit, so -1 is refused as not a number instead of as out of range.
        QTest::newRow("negative port") << "socket://rack3:-1"
                                       << "the port is not a number: \"-1\"";
        QTest::newRow("no host") << "rfc2217://:2001"
                                 << "no host";
        // Both host and port are missing here, and the missing host is the one reported.
        QTest::newRow("nothing") << "rfc2217://"
                                 << "no host";
        QTest::newRow("empty brackets") << "rfc2217://[]:2001"
                                        << "not an IPv6 address in brackets: \"\"";
        // Without brackets the last colon could belong to the address or introduce the port, so
        // the text is refused rather than guessed at.
        QTest::newRow("IPv6 without brackets") << "rfc2217://::1:2001"
                                               << "an IPv6 address goes in brackets, as in [::1]:2001";
        QTest::newRow("unclosed bracket") << "rfc2217://[::1:2001"
                                          << "no closing ']' after the IPv6 address";
        QTest::newRow("a name in brackets") << "rfc2217://[rack3]:2001"
                                            << "not an IPv6 address in brackets: \"rack3\"";
        QTest::newRow("empty zone") << "rfc2217://[fe80::1%]:2001"
                                    << "not an IPv6 address in brackets: \"fe80::1%\"";
        QTest::newRow("text after brackets") << "rfc2217://[::1]x:2001"
                                             << "a ':' and the port must follow the host";
        // The port starts with digits here, so the complaint is about what follows them; "telnet"
        // above has no leading digits and is itself reported as the port.
        QTest::newRow("a path") << "rfc2217://rack3:2001/dev/ttyS0"
                                << "unexpected \"/dev/ttyS0\" after the port";
        QTest::newRow("user in front") << "rfc2217://op@rack3:2001"
                                       << "not a host name: \"op@rack3\"";
        QTest::newRow("space") << "rfc2217://rack 3:2001"
                               << "a space or control character in the address";
        // Input is not trimmed: a line end left on by the caller makes the address invalid.
        QTest::newRow("trailing newline") << "rfc2217://rack3:2001\n"
                                          << "a space or control character in the address";
        QTest::newRow("tab in a path") << "socket+tls://rack3:1?ca=a\tb"
                                       << "a control character in an option";
        // 254 characters is one more than the longest DNS name, 253.
        QTest::newRow("host too long") << "socket://" + QString(254, 'a') + ":1"
                                       << "the host name is too long";
        QTest::newRow("options without TLS")
            << "rfc2217://rack3:2001?ca=ca.pem"
            << "options are for TLS addresses only (rfc2217+tls://, socket+tls://)";
        QTest::newRow("unknown option") << "socket+tls://rack3:1?verify=no"
                                        << "unknown option \"verify\" (ca, cert or key)";
        QTest::newRow("option without value") << "socket+tls://rack3:1?ca"
                                              << "option \"ca\" has no value";
        QTest::newRow("option with empty value") << "socket+tls://rack3:1?ca="
                                                 << "option \"ca\" has no value";
        // The text is not split at the first '=' with the rest taken as the path, so a file called
        // a=b.pem cannot be named in an address.
        QTest::newRow("'=' in a path")
            << "socket+tls://rack3:1?ca=a=b.pem"
            << "option \"ca\" has a second '=' (a path here cannot hold '=' or '&')";
        QTest::newRow("stray '&'") << "socket+tls://rack3:1?ca=a.pem&"
                                   << "an empty option (a stray '?' or '&')";
        QTest::newRow("bare '?'") << "socket+tls://rack3:1?"
                                  << "an empty option (a stray '?' or '&')";
        // A repeated option is an error even though either value alone would do; neither the first
        // nor the last wins.
        QTest::newRow("twice") << "socket+tls://rack3:1?ca=a&ca=b"
                               << "option \"ca\" is given twice";
        QTest::newRow("cert without key") << "socket+tls://rack3:1?cert=c.pem"
                                          << "cert and key go together: give both or neither";
        QTest::newRow("key without cert") << "socket+tls://rack3:1?key=c.key"
                                          << "cert and key go together: give both or neither";
    }
    void bad() {
        QFETCH(QString, text);
        std::string why;
        QVERIFY(!ParseNetworkAddress(text.toStdString(), &why));
        QTEST(QString::fromStdString(why), "why");
    }

    // A serial port name is never taken for an address, and an address in another scheme is not one.
    void notAnAddress_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("port name") << "ttyACM0";
        QTest::newRow("device path") << "/dev/ttyUSB0";
        QTest::newRow("port-folder name") << "COM1";
        QTest::newRow("other scheme") << "telnet://rack3:23";
        QTest::newRow("scheme without slashes") << "rfc2217:rack3:2001";
        // Leading space is not skipped, so the scheme must begin at the first character.
        QTest::newRow("leading space") << " socket://rack3:1";
        QTest::newRow("empty") << "";
    }
    void notAnAddress() {
        QFETCH(QString, text);
        QVERIFY(!LooksLikeNetworkAddress(text.toStdString()));
        std::string why;
        QVERIFY(!ParseNetworkAddress(text.toStdString(), &why));
        // Only the start of the message is fixed here; what follows it may change freely.
        QVERIFY(QString::fromStdString(why).startsWith("not a network address"));
        // The reason is optional: with a null pointer the parser must still fail in the same way,
        // without writing through it.
        QVERIFY(!ParseNetworkAddress(text.toStdString(), nullptr));
    }
};

// Runs without creating an application object, which is enough as the tests only pass strings
// through the parser and need no event loop.
QTEST_APPLESS_MAIN(NetworkAddressTest)
#include "NetworkAddressTest.moc"
