/*
 * Checks how the board simulator reads its command line. The rows of accepts_data pair arguments
 * with a one-line summary of the resulting options; those of rejects_data only have to yield an
 * error text. Version requests have a table of their own, because they win over other arguments.
 * The last test compares the option names in the usage text with those in the manual page, so an
 * option added to just one of the two fails here.
 */
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "boardsim/BoardSimOptions.h"

using tolvane::boardsim::BoardSimOptions;
using tolvane::boardsim::boardSimUsage;
using tolvane::boardsim::boardSimVersion;
using tolvane::boardsim::parseBoardSimArgs;

namespace {

std::vector<std::string> toArgs(const QStringList& list) {
    std::vector<std::string> args;
    for (const QString& arg : list) {
        args.push_back(arg.toStdString());
    }
    return args;
}

// One line per parse result keeps the table readable.
QString summary(const BoardSimOptions& o) {
    // Flags are printed as 0 or 1. Because a row compares the whole line, it also proves that the
    // options it does not name kept their defaults.
    return QStringLiteral(
               "name=%1 dir=%2 baud=%3 chunks=%4 noise=%5 stream=%6 rate=%7 count=%8 crlf=%9 soak=%10 "
               "seed=%11 eof=%12 width=%13 device=%14 commands=%15 replug=%16")
        .arg(QString::fromStdString(o.name), QString::fromStdString(o.portDir))
        .arg(o.baud)
        .arg(int(o.chunks))
        .arg(int(o.noise))
        .arg(int(o.stream))
        .arg(o.streamRate)
        .arg(o.streamCount)
        .arg(int(o.streamCrlf))
        .arg(o.soakPercent)
        .arg(o.seed)
        .arg(int(o.exitOnStdinEof))
        .arg(qulonglong(o.streamWidth))
        .arg(QString::fromStdString(o.device))
        .arg(int(o.stdinCommands))
        .arg(o.replugAfterMs);
}

// Every option a text names: "--name", "-h". Roff writes a minus as \- and switches fonts with \fB.
QSet<QString> optionsNamed(QString text) {
    // Font switches go first, then the escaped minus signs: \fB\-\-baud\fR becomes --baud. The
    // plain usage text passes through the same steps.
    text.replace(QRegularExpression(R"(\\f[BIRP])"), QString())
        .replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // An option must begin a line or follow white space, a comma or an opening bracket, so the
    // hyphen inside a word such as board-sim does not count. The name ends at the first character
    // that is neither letter nor hyphen: --seed=N gives --seed.
    static const QRegularExpression option(R"((?:^|(?<=[\s,(\[]))(--?[A-Za-z][A-Za-z-]*))",
                                           QRegularExpression::MultilineOption);
    QSet<QString> names;
    for (auto it = option.globalMatch(text); it.hasNext();) {
        // The set drops repeats, so it does not matter how often a text mentions an option.
        names.insert(it.next().captured(1));
    }
    return names;
}

}  // namespace

class BoardSimOptionsTest : public QObject {
    Q_OBJECT

private slots:
    void accepts_data();
    void accepts();
    void rejects_data();
    void rejects();
    void version_data();
    void version();
    void helpAndManualPageNameTheSameOptions();
};

void BoardSimOptionsTest::accepts_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");

    const QString defaults =
        "name=COM1 dir= baud=0 chunks=0 noise=0 stream=0 rate=0 count=0 crlf=0 soak=0 seed=1 eof=0 width=6 "
        "device= commands=0 replug=0";
    QTest::newRow("defaults") << QStringList{} << defaults;
    // A value may follow as the next argument or be joined with '='; both forms appear here.
    QTest::newRow("port")
        << QStringList{"--name", "COM7", "--port-dir=/tmp/p", "--exit-on-stdin-eof"}
        << "name=COM7 dir=/tmp/p baud=0 chunks=0 noise=0 stream=0 rate=0 count=0 crlf=0 soak=0 "
           "seed=1 eof=1 width=6 device= commands=0 replug=0";
    // The seed is the largest unsigned 64-bit number, 2^64 - 1, and must come through without
    // loss.
    QTest::newRow("line")
        << QStringList{"--baud", "9600", "--chunks", "--noise", "--seed=18446744073709551615"}
        << "name=COM1 dir= baud=9600 chunks=1 noise=1 stream=0 rate=0 count=0 crlf=0 soak=0 "
           "seed=18446744073709551615 eof=0 width=6 device= commands=0 replug=0";
    // "max" is stored as rate 0 with stream set, which is why a literal rate of 0 is rejected
    // below.
    QTest::newRow("stream max")
        << QStringList{"--stream", "max", "--count", "10000"}
        << "name=COM1 dir= baud=0 chunks=0 noise=0 stream=1 rate=0 count=10000 crlf=0 "
           "soak=0 seed=1 eof=0 width=6 device= commands=0 replug=0";
    // The rate may be a fraction, and a count of 0 is accepted although -1 is not.
    QTest::newRow("stream rate")
        << QStringList{"--stream=12.5", "--stream-crlf", "--count", "0"}
        << "name=COM1 dir= baud=0 chunks=0 noise=0 stream=1 rate=12.5 count=0 crlf=1 "
           "soak=0 seed=1 eof=0 width=6 device= commands=0 replug=0";
    // Without a value --soak means 10 percent.
    QTest::newRow("soak default") << QStringList{"--stream", "max", "--soak"}
                                  << "name=COM1 dir= baud=0 chunks=0 noise=0 stream=1 rate=0 count=0 crlf=0 "
                                     "soak=10 seed=1 eof=0 width=6 device= commands=0 replug=0";
    QTest::newRow("stream width") << QStringList{"--stream", "max", "--stream-width", "999"}
                                  << "name=COM1 dir= baud=0 chunks=0 noise=0 stream=1 rate=0 count=0 crlf=0 "
                                     "soak=0 seed=1 eof=0 width=999 device= commands=0 replug=0";
    QTest::newRow("device and unplugging")
        << QStringList{"--device", "/dev/ttyGS0", "--stdin-commands", "--replug-after=250"}
        << "name=COM1 dir= baud=0 chunks=0 noise=0 stream=0 rate=0 count=0 crlf=0 soak=0 seed=1 eof=0 "
           "width=6 "
           "device=/dev/ttyGS0 commands=1 replug=250";
    // --soak stands before the --stream it depends on, so that dependency must not hinge on the
    // order of the arguments.
    QTest::newRow("soak percent")
        << QStringList{"--soak=35", "--stream", "100"}
        << "name=COM1 dir= baud=0 chunks=0 noise=0 stream=1 rate=100 count=0 crlf=0 "
           "soak=35 seed=1 eof=0 width=6 device= commands=0 replug=0";
}

void BoardSimOptionsTest::accepts() {
    QFETCH(QStringList, args);
    QFETCH(QString, expected);

    const auto parsed = parseBoardSimArgs(toArgs(args));
    // The parser's own message is shown when a row fails, which tells more than a failed
    // comparison of options.
    QVERIFY2(parsed.error.empty(), parsed.error.c_str());
    QVERIFY(!parsed.help);
    QCOMPARE(summary(parsed.options), expected);
}

void BoardSimOptionsTest::rejects_data() {
    QTest::addColumn<QStringList>("args");

    QTest::newRow("unknown option") << QStringList{"--fast"};
    QTest::newRow("positional") << QStringList{"COM1"};
    QTest::newRow("missing value") << QStringList{"--name"};
    QTest::newRow("value on a flag") << QStringList{"--chunks=1"};
    // A slash, "..", a space and an empty name are all refused as port names.
    QTest::newRow("name with slash") << QStringList{"--name", "../COM1"};
    QTest::newRow("name dot-dot") << QStringList{"--name", ".."};
    QTest::newRow("name with space") << QStringList{"--name", "COM 1"};
    QTest::newRow("empty name") << QStringList{"--name="};
    QTest::newRow("empty port dir") << QStringList{"--port-dir", ""};
    QTest::newRow("baud zero") << QStringList{"--baud", "0"};
    QTest::newRow("baud text") << QStringList{"--baud", "fast"};
    QTest::newRow("baud trailing junk") << QStringList{"--baud", "9600x"};
    QTest::newRow("stream zero") << QStringList{"--stream", "0"};
    QTest::newRow("stream negative") << QStringList{"--stream", "-5"};
    QTest::newRow("stream text") << QStringList{"--stream", "fast"};
    QTest::newRow("count negative") << QStringList{"--stream", "max", "--count", "-1"};
    // This row and the next two give options that mean something only with --stream; the soak and
    // width rows that do have it fail for their value alone.
    QTest::newRow("count without stream") << QStringList{"--count", "10"};
    QTest::newRow("crlf without stream") << QStringList{"--stream-crlf"};
    QTest::newRow("soak without stream") << QStringList{"--soak"};
    QTest::newRow("soak zero") << QStringList{"--stream", "max", "--soak=0"};
    QTest::newRow("soak over 100") << QStringList{"--stream", "max", "--soak=101"};
    // The value of --soak is optional and therefore has to be joined with '='; here "20" is a
    // separate argument and the line is refused.
    QTest::newRow("soak separate value") << QStringList{"--stream", "max", "--soak", "20"};
    QTest::newRow("width without stream") << QStringList{"--stream-width", "999"};
    // 5 is one below the default width of 6.
    QTest::newRow("width too small") << QStringList{"--stream", "max", "--stream-width", "5"};
    QTest::newRow("width too large") << QStringList{"--stream", "max", "--stream-width", "100001"};
    QTest::newRow("seed negative") << QStringList{"--seed", "-1"};
    QTest::newRow("empty device") << QStringList{"--device="};
    // --device excludes both --name and --port-dir; the two rows give the pair in opposite orders.
    QTest::newRow("device with a name") << QStringList{"--device", "/dev/ttyGS0", "--name", "COM2"};
    QTest::newRow("device with a port dir") << QStringList{"--port-dir", "/tmp/p", "--device", "/dev/ttyGS0"};
    QTest::newRow("replug after zero") << QStringList{"--replug-after", "0"};
    // One millisecond more than an hour: 60 * 60 * 1000 = 3600000.
    QTest::newRow("replug after over an hour") << QStringList{"--replug-after", "3600001"};
    QTest::newRow("value on stdin commands") << QStringList{"--stdin-commands=1"};
}

void BoardSimOptionsTest::rejects() {
    QFETCH(QStringList, args);
    const auto parsed = parseBoardSimArgs(toArgs(args));
    // Only the presence of a message is checked, so its wording can change without touching this
    // test.
    QVERIFY(!parsed.error.empty());
    QVERIFY(!parsed.help);
}

void BoardSimOptionsTest::version_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("long") << QStringList{"--version"};
    QTest::newRow("short") << QStringList{"-v"};
    QTest::newRow("after other options") << QStringList{"--name", "COM2", "--version"};
    // --fast alone is an error, but after --version it must not raise one.
    QTest::newRow("before a bad one") << QStringList{"--version", "--fast"};
}

void BoardSimOptionsTest::version() {
    QFETCH(QStringList, args);
    const auto parsed = parseBoardSimArgs(toArgs(args));
    QVERIFY2(parsed.error.empty(), parsed.error.c_str());
    QVERIFY(parsed.version);
    QVERIFY(!parsed.help);
    // PROJECT_VERSION has to be a string literal, since it is joined with its neighbours at
    // compile time; the closing newline is part of the expected text.
    QCOMPARE(QString(boardSimVersion()), QStringLiteral("tolvane-board-sim " PROJECT_VERSION "\n"));
}

void BoardSimOptionsTest::helpAndManualPageNameTheSameOptions() {
    // The path is a string literal set by the build; a page that cannot be opened fails the test
    // instead of comparing with an empty set.
    QFile page(QStringLiteral(BOARD_SIM_MANUAL_PAGE));
    QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.fileName()));
    const QSet<QString> inHelp = optionsNamed(QString::fromUtf8(boardSimUsage()));
    // Examples and other sections may show other commands' options.
    static const QRegularExpression optionsSection(
        R"(^\.SH OPTIONS\n(.*?)^\.SH )",
        QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption);
    const auto section = optionsSection.match(QString::fromUtf8(page.readAll()));
    QVERIFY2(section.hasMatch(), "no OPTIONS section");
    const QSet<QString> inPage = optionsNamed(section.captured(1));
    // Two empty sets would be equal, so one long and one short name must be found first to prove
    // that the search works.
    QVERIFY(inHelp.contains("--port-dir"));
    QVERIFY(inHelp.contains("-h"));
    const auto listed = [](const QSet<QString>& set) {
        // A QSet has no stable order; sorting gives the same message for the same difference.
        QStringList list(set.begin(), set.end());
        list.sort();
        return list.join(' ');
    };
    // The difference is taken both ways, so the message shows which of the two texts lacks an
    // option.
    QVERIFY2(inHelp == inPage, qPrintable(QStringLiteral("only in --help: %1; only in the manual page: %2")
                                              .arg(listed(inHelp - inPage), listed(inPage - inHelp))));
}

QTEST_GUILESS_MAIN(BoardSimOptionsTest)
#include "BoardSimOptionsTest.moc"
