/*
 * Checks the batch side of running one plan on several boards: picking boards by pattern, naming
 * their files, reading each board's report back, merging the reports, and printing the table and
 * exit status. Most tests start from a PlanReport turned into XML by JUnitXml and parsed by
 * ReadSuite, so writer and reader are checked against each other. The parsed suites are then
 * wrapped in Outcome values and handed to JUnit, Table and ExitStatus. No board or port is opened,
 * and the tests share no state, so they can run in any order.
 */
#include <QXmlStreamReader>
#include <QtTest>

#include "plans/BoardBatch.h"
#include "plans/JUnitReport.h"
#include "plans/ShownName.h"

using namespace BoardBatch;

namespace {
std::vector<std::string> Strings(const QStringList& list) {
    std::vector<std::string> strings;
    for (const QString& s : list) strings.push_back(s.toStdString());
    return strings;
}

// A board's report as a single run writes it.
std::string BoardReport(const std::string& plan, int passed, int failed) {
    PlanReport report;
    report.name = plan;
    report.fileName = plan + ".plan";
    // Failing cases come first: BoardReport("p", 1, 1) makes case 0 fail and case 1 pass, an order
    // the merged-report test relies on. The failure texts hold <, > and & so that escaping is
    // exercised as well.
    for (int i = 0; i < passed + failed; ++i)
        report.cases.push_back(CaseResult{"case " + std::to_string(i), 1, std::chrono::milliseconds(10),
                                          i >= failed, i < failed ? "line 1: expect <x>" : "",
                                          i < failed ? "y & z" : ""});
    // Deliberately not the sum of the cases' 10 ms each, so a reader that added up the cases would
    // not arrive at 1.500.
    report.time = std::chrono::milliseconds(1500);
    return JUnitXml(report);
}

// A board that never ran is given std::nullopt as its suite and a reason in error. A suite and an
// error together stand for a board that has results but did not reach its end.
Outcome Board(std::string name, std::optional<Suite> suite, std::string error = {},
              std::string address = {}) {
    Outcome outcome;
    outcome.board = std::move(name);
    outcome.address = std::move(address);
    outcome.suite = std::move(suite);
    // Differs from the report's own 1.5 s, so the 2.345 s expected in the table can come only from
    // the outcome.
    outcome.time = std::chrono::milliseconds(2345);
    outcome.error = std::move(error);
    return outcome;
}
}  // namespace

class BoardBatchTest : public QObject {
    Q_OBJECT
private slots:
    void matches_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        QTest::newRow("star, a suffix") << "RACK3-*"
                                        << "RACK3-07" << true;
        QTest::newRow("star matches nothing") << "RACK3-*"
                                              << "RACK3-" << true;
        // The dash is literal: after RACK3 the name has 1 where the pattern needs -, so a prefix
        // match on RACK3 alone is not enough.
        QTest::newRow("another rack") << "RACK3-*"
                                      << "RACK31-07" << false;
        QTest::newRow("case counts") << "rack3-*"
                                     << "RACK3-07" << false;
        QTest::newRow("question mark is one character") << "COM?"
                                                        << "COM1" << true;
        QTest::newRow("question mark is not none") << "COM?"
                                                   << "COM" << false;
        QTest::newRow("question mark is not two") << "COM?"
                                                  << "COM12" << false;
        // If the second star takes just "b", the tail "-b" meets "-a" and fails. The star has to
        // widen to "b-a" before the last "-b" fits.
        QTest::newRow("stars back-track") << "*-*-b"
                                          << "a-b-a-b" << true;
        // "ab" occurs three times, but the name ends in "a", so finding the tail somewhere inside
        // must not count as a match.
        QTest::newRow("tail must match") << "*ab"
                                         << "abababa" << false;
        QTest::newRow("only star") << "*"
                                   << "" << true;
        // There is no b to find, and five a's can be placed among 2000 in about 2.6e14 ways. A
        // matcher that tried every split would never finish this row.
        QTest::newRow("long hopeless name ends") << "*a*a*a*a*a*b" << QString(2000, 'a') << false;
    }
    void matches() {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QFETCH(bool, matches);
        QCOMPARE(Matches(pattern.toStdString(), name.toStdString()), matches);
    }

    void boards_data() {
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<QStringList>("boards");
        QTest::addColumn<QString>("unmatched");
        QTest::newRow("wildcard in list order")
            << QStringList{"RACK3-*"} << QStringList{"RACK3-1", "RACK3-2"} << "";
        // NOPE has no wildcard, so it is passed on as given and does not count as unmatched. COM?
        // is looked up in the list and gives COM1.
        QTest::newRow("a plain name though not listed")
            << QStringList{"NOPE", "COM?"} << QStringList{"NOPE", "COM1"} << "";
        // All three patterns cover COM1, yet it appears once, at its first place; "*1" then adds
        // only RACK3-1.
        QTest::newRow("each board once")
            << QStringList{"COM1", "COM?", "*1"} << QStringList{"COM1", "RACK3-1"} << "";
        // One wildcard without a match empties the whole result, even though COM1 was fine, and
        // the pattern is handed back for the message.
        QTest::newRow("a wildcard that matches nothing")
            << QStringList{"COM1", "RACK9-*"} << QStringList{} << "RACK9-*";
    }
    void boards() {
        QFETCH(QStringList, patterns);
        QFETCH(QStringList, boards);
        QFETCH(QString, unmatched);
        // Starts non-empty to prove that Boards clears it on success; otherwise an old value would
        // read as an unmatched pattern.
        std::string missing = "stale";
        QCOMPARE(Boards(Strings(patterns), {"COM1", "RACK3-1", "RACK3-2"}, missing), Strings(boards));
        QCOMPARE(QString::fromStdString(missing), unmatched);
    }

    // Every name its own file, read back by undoing each %XX: a/b and a_b once shared a_b.csv.
    void fileNames_data() {
        QTest::addColumn<QString>("board");
        QTest::addColumn<QString>("file");
        QTest::newRow("a port name") << "RACK3-1"
                                     << "RACK3-1";
        QTest::newRow("an advertised name") << "rack-b1 (network)"
                                            << "rack-b1 (network)";
        QTest::newRow("a device path") << "/dev/ttyUSB0"
                                       << "%2Fdev%2FttyUSB0";
        QTest::newRow("the name that path gave before") << "_dev_ttyUSB0"
                                                        << "_dev_ttyUSB0";
        QTest::newRow("a/b") << "a/b"
                             << "a%2Fb";
        QTest::newRow("a_b") << "a_b"
                             << "a_b";
        // The percent sign becomes %25, which keeps this name apart from a/b, whose file is a%2Fb.
        QTest::newRow("the escape itself") << "a%2Fb"
                                           << "a%252Fb";
        // Escaping the first dot is enough: the result neither starts with a dot nor means the
        // parent folder.
        QTest::newRow("no hidden file, no folder above") << ".."
                                                         << "%2E.";
        QTest::newRow("control characters") << "ZZ\nPASS\x1b[31m\x7f"
                                            << "ZZ%0APASS%1B[31m%7F";
        QTest::newRow("UTF-8 kept") << "Prüfstand"
                                    << "Prüfstand";
        // A lone % cannot come from another name, because a real percent sign is written %25.
        QTest::newRow("empty") << ""
                               << "%";
    }
    void fileNames() {
        QFETCH(QString, board);
        QFETCH(QString, file);
        const std::string name = FileNameFor(board.toStdString());
        QCOMPARE(QString::fromStdString(name), file);
        std::string back;
        for (size_t k = 0; k < name.size(); ++k) {
            // Undoes the escaping: in "%2E." the digits 2E give a dot, k moves from 0 to 2, and
            // the loop's own step goes on to the last dot. A % without two characters after it
            // adds nothing, which turns "%" back into the empty name.
            if (name[k] != '%') {
                back += name[k];
            } else if (k + 2 < name.size()) {
                back += static_cast<char>(std::stoi(name.substr(k + 1, 2), nullptr, 16));
                k += 2;
            }
        }
        QCOMPARE(QString::fromStdString(back), board);
    }

    // What a terminal gets of a name: no line break, no escape code, no C1 control, no broken UTF-8.
    void shownNames_data() {
        // Bytes rather than QString, since a QString could not carry the broken UTF-8 of the last
        // row unchanged.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QByteArray("RACK3-1") << "RACK3-1";
        QTest::newRow("a line break") << QByteArray("ZZ\nPASS  forged") << "ZZ\u240APASS  forged";
        // Control characters map to their picture at U+2400 plus the code, so 0x1B gives U+241B;
        // DEL has its own, U+2421.
        QTest::newRow("escape, tab, DEL") << QByteArray("a\x1b[2J\tb\x7f") << "a\u241B[2J\u2409b\u2421";
        QTest::newRow("UTF-8 kept") << QByteArray("Prüfstand") << "Prüfstand";
        // The literal is split because \x takes every hex digit that follows and would swallow the
        // 31. The two bytes C2 9B are one character, U+009B, and so give one replacement mark.
        QTest::newRow("a C1 control") << QByteArray(
                                             "a\xc2\x9b"
                                             "31m")
                                      << "a\uFFFD31m";
        // Each bad byte gets its own mark. E9 would open a three-byte sequence, but the b after it
        // is no continuation byte and must survive.
        QTest::newRow("not UTF-8") << QByteArray("a\xff\xe9" "b") << "a\uFFFD\uFFFDb";
    }
    void shownNames() {
        QFETCH(QByteArray, name);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(ShownName(name.toStdString())), shown);
    }

    void readsABoardsReport() {
        const auto suite = ReadSuite(BoardReport("board-sim", 3, 2));
        QVERIFY(suite);
        QCOMPARE(suite->tests, 5);
        QCOMPARE(suite->failures, 2);
        QCOMPARE(suite->time, std::string("1.500"));
        QCOMPARE(suite->file, std::string("board-sim.plan"));
        // The body begins at the first test case, indent included, without the enclosing testsuite
        // tag. The 24 characters are exactly the length of the expected text.
        QCOMPARE(suite->body.substr(0, 24), std::string("  <testcase name=\"case 0"));
        // The body stays raw XML: its text is still escaped, not decoded by the reading.
        QVERIFY(suite->body.find("<failure message=\"line 1: expect &lt;x&gt;\">y &amp; z</failure>") !=
                std::string::npos);
    }

    void refusesWhatIsNoReport_data() {
        QTest::addColumn<QString>("xml");
        QTest::newRow("empty") << "";
        QTest::newRow("cut short") << QString::fromStdString(BoardReport("p", 1, 0).substr(0, 120));
        QTest::newRow("no counts") << "<testsuite name=\"p\" time=\"1\"></testsuite>";
        QTest::newRow("more failures than tests")
            << "<testsuite name=\"p\" tests=\"1\" failures=\"2\" time=\"1\"></testsuite>";
        QTest::newRow("a count that is no number")
            << "<testsuite name=\"p\" tests=\"-1\" failures=\"0\" time=\"1\"></testsuite>";
        // The value is beyond a 32-bit int, whose largest is 2147483647; it has to be refused, not
        // wrapped or cut.
        QTest::newRow("a count too large")
            << "<testsuite name=\"p\" tests=\"99999999999\" failures=\"0\" time=\"1\"></testsuite>";
    }
    void refusesWhatIsNoReport() {
        QFETCH(QString, xml);
        QVERIFY(!ReadSuite(xml.toStdString()));
    }

    // The merged report reads as XML, a suite per board named by the board, with every case and the
    // reason a board did not run.
    void oneReportASuitePerBoard() {
        const std::vector<Outcome> outcomes = {
            Board("RACK3-1", ReadSuite(BoardReport("p", 2, 0)), "", "rfc2217://127.0.0.1:2001"),
            Board("RACK3-2", ReadSuite(BoardReport("p", 1, 1))),
            Board("NOPE <&>", std::nullopt, "cannot open port NOPE: \"gone\"")};
        // The total time is passed in and shown as 4.000; it is not the sum of the three boards'
        // 2.345 s.
        const QString xml = QString::fromStdString(JUnit(outcomes, std::chrono::milliseconds(4000)));
        QXmlStreamReader reader(xml);
        QStringList seen;
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement) continue;
            const auto a = reader.attributes();
            if (reader.name() == u"testsuites")
                seen << QString("suites %1/%2/%3 %4")
                            .arg(a.value("tests"), a.value("failures"), a.value("errors"), a.value("time"));
            if (reader.name() == u"testsuite")
                seen << QString("suite %1 %2/%3/%4")
                            .arg(a.value("name"), a.value("tests"), a.value("failures"), a.value("errors"));
            // Only the first board was given an address, so just one property is expected; an
            // empty address writes none.
            if (reader.name() == u"property") seen << QString("%1=%2").arg(a.value("name"), a.value("value"));
            if (reader.name() == u"testcase") seen << "case " + a.value("name").toString();
            if (reader.name() == u"failure") seen << "failure";
            if (reader.name() == u"error") seen << "error " + a.value("message").toString();
        }
        // atEnd() is also true after a parse error, so the loop alone would not tell broken XML
        // from a finished document.
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString() + "\n" + xml));
        // The board that did not run counts as one test and one error, under a case called
        // "board". That makes the totals 2 + 2 + 1 = 5 tests, 1 failure and 1 error.
        QCOMPARE(seen,
                 (QStringList{"suites 5/1/1 4.000", "suite RACK3-1 2/0/0", "address=rfc2217://127.0.0.1:2001",
                              "case case 0", "case case 1", "suite RACK3-2 2/1/0", "case case 0", "failure",
                              "case case 1", "suite NOPE <&> 1/0/1", "case board",
                              "error cannot open port NOPE: \"gone\""}));
    }

    void tableAndStatus_data() {
        QTest::addColumn<int>("failed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("status");
        QTest::newRow("every case passed") << 0 << ""
                                           << "COM2           3       0    2.345 s" << 0;
        QTest::newRow("a case failed") << 1 << ""
                                       << "COM2           2       1    2.345 s" << 1;
        // The error outranks the counts: no case failed, yet the status is 2 and the reason
        // follows the row.
        QTest::newRow("a board did not run")
            << 0 << "cannot open port COM2: gone"
            << "COM2           3       0    2.345 s  did not run to its end: cannot open port COM2: gone"
            << 2;
    }
    void tableAndStatus() {
        QFETCH(int, failed);
        QFETCH(QString, error);
        QFETCH(QString, row);
        QFETCH(int, status);
        // The first board passes in every row, so the status is decided by the second. RACK3-10 is
        // the longest name, and its 8 characters set the width to which COM2 is padded.
        const std::vector<Outcome> outcomes = {
            Board("RACK3-10", ReadSuite(BoardReport("p", 4, 0))),
            Board("COM2", ReadSuite(BoardReport("p", 3 - failed, failed)), error.toStdString())};
        const QStringList table = QString::fromStdString(Table(outcomes)).split('\n');
        QCOMPARE(table.value(0), QString("board     passed  failed       time"));
        QCOMPARE(table.value(1), QString("RACK3-10       4       0    2.345 s"));
        QCOMPARE(table.value(2), row);
        QCOMPARE(ExitStatus(outcomes), status);
    }

    // A name that holds a line break or an escape code neither splits the table nor forges a row, and
    // the columns stay in line.
    void tableShowsNamesAsTheLogDoes() {
        const std::vector<Outcome> outcomes = {
            Board("ZZ\nPASS  forged", ReadSuite(BoardReport("p", 1, 0))),
            Board("\x1b[31mRED", std::nullopt, "cannot open port \x1b[31mRED")};
        const QStringList table = QString::fromStdString(Table(outcomes)).split('\n');
        QCOMPARE(
            table,
            (QStringList{"board            passed  failed       time",
                         "ZZ\u240APASS  forged       1       0    2.345 s",
                         "\u241B[31mRED              0       0    2.345 s  did not run to its end: cannot "
                         "open port \u241B[31mRED",
                         ""}));
    }

    // A report with zero tests is still readable, so the status has to catch it: 1 instead of 0,
    // or a plan that checked nothing would look like a success.
    void aBoardWithNoCasesHasNotPassed() {
        QCOMPARE(ExitStatus({Board("COM1", ReadSuite(BoardReport("p", 0, 0)))}), 1);
    }
};

QTEST_GUILESS_MAIN(BoardBatchTest)
#include "BoardBatchTest.moc"
