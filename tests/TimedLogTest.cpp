/*
 * Checks a bounded log of timed lines together with the search, the highlight rules and the text
 * forms built on top of it. Lines go in through Add or AddRecordedRow and get rising numbers from
 * 0, and the other parts refer to them by those numbers, even after older lines have been dropped.
 * A search keeps its own progress, so a test has to call Update after adding lines before it reads
 * the matches. Search results are compared with a separate computation over the same fixture
 * frames, the other results with values written out by hand. Each test builds its own log, so none
 * depends on another having run.
 */
#include <QRegularExpression>
#include <QtTest>

#include "display/HighlightRules.h"
#include "display/LogSearch.h"
#include "display/TimedLog.h"
#include "display/TimedLogText.h"

namespace {
// Borrows the bytes, so the array must outlive the view. The size is passed explicitly because one
// fixture frame has a zero byte inside, where a length taken from the C string would stop.
std::string_view View(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// A calendar one hour east of UTC, so the local form is not simply UTC.
LocalTime PlusOneHour(int64_t unixSeconds) {
    const int64_t s = unixSeconds + 3600;
    LocalTime time;
    // The year is fixed and month and day keep LocalTime's defaults, so this calendar suits only
    // tests that stay within one day; copyAndSaveText expects the date to print as 2026-01-01.
    time.year = 2026;
    time.hour = static_cast<int>((s / 3600) % 24);
    time.minute = static_cast<int>((s / 60) % 60);
    time.second = static_cast<int>(s % 60);
    time.utcOffsetSeconds = 3600;
    return time;
}

// Frames of several kinds, a long line of a's that makes a backtracking engine take exponential time
// for (a*)*b, and one that ends in b.
QList<QByteArray> FixtureFrames() {
    // The position here is the line's number in FixtureLog, which also picks the direction by
    // position, so a frame inserted before the fourth shifts which ones are Sent and Mark. The
    // count matters too: the stepped search expects exactly three unfinished turns.
    return {"#!123",
            "#DIL0200\r",
            "#aBc",
            "board lost: COM1",
            "#ABC,x",
            QByteArray("#\x00\x1b\x7f", 4),
            "#" + QByteArray(5000, 'a'),
            "#" + QByteArray(40, 'a') + "b",
            "#!-7",
            "#abcabc"};
}

TimedLog FixtureLog() {
    TimedLog log;
    const QList<QByteArray> frames = FixtureFrames();
    // Nothing is dropped from so short a log, so line i holds frame i and the expected matches can
    // be plain indices.
    for (int i = 0; i < frames.size(); ++i)
        log.Add(i == 1   ? Direction::Sent
                : i == 3 ? Direction::Mark
                         : Direction::Received,
                View(frames[i]), 1'000'000 + i, i * 10);
    return log;
}
}  // namespace

// Qt Test runs the private slots as tests; a slot whose name ends in _data supplies the rows for
// the slot named without that ending, which then runs once per row.
class TimedLogTest : public QObject {
    Q_OBJECT
private slots:
    // Each row's lines against a direct computation with another engine; `equivalent` is a pattern that
    // finds the same lines without the exponential path, for the row that has one.
    void searchAgainstDirectComputation_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<QString>("equivalent");
        QTest::newRow("substring, case") << "abc" << false << true << "";
        QTest::newRow("substring, no case") << "abc" << false << false << "";
        QTest::newRow("substring at the start") << "#!" << false << true << "";
        QTest::newRow("substring with CR") << "0\r" << false << true << "";
        QTest::newRow("substring, nothing") << "zz" << false << false << "";
        QTest::newRow("regex, case") << "^#!-?[0-9]+$" << true << true << "";
        QTest::newRow("regex, no case") << "b(c|x)" << true << false << "";
        QTest::newRow("regex, alternatives") << "lost|DIL" << true << true << "";
        QTest::newRow("regex, control byte") << "\\x1b" << true << true << "";
        QTest::newRow("regex, exponential for backtracking") << "(a*)*b" << true << true << "b";
        // x* matches the empty string at the start of any line, so all ten lines count as found.
        QTest::newRow("regex, empty match") << "x*" << true << true << "";
    }
    void searchAgainstDirectComputation() {
        QFETCH(QString, pattern);
        QFETCH(bool, regex);
        QFETCH(bool, matchCase);
        QFETCH(QString, equivalent);
        const TimedLog log = FixtureLog();
        const QList<QByteArray> frames = FixtureFrames();
        QList<uint64_t> expected;
        const QByteArray needle = pattern.toLatin1();
        // Built for every row but consulted only for regex rows; substring rows use the byte
        // search below.
        const QRegularExpression direct(
            equivalent.isEmpty() ? pattern : equivalent,
            matchCase ? QRegularExpression::NoPatternOption : QRegularExpression::CaseInsensitiveOption);
        for (int i = 0; i < frames.size(); ++i) {
            const bool hit = regex ? direct.match(QString::fromLatin1(frames[i])).hasMatch()
                                   : frames[i].contains(needle) ||
                                         (!matchCase && frames[i].toLower().contains(needle.toLower()));
            if (hit) expected.append(static_cast<uint64_t>(i));
        }

        LogSearch search;
        search.SetQuery({needle.toStdString(), regex, matchCase});
        // True means the search has reached the end of the log; without a limit one call is
        // enough.
        QVERIFY(search.Update(log));
        QList<uint64_t> found(search.Matches().begin(), search.Matches().end());
        QCOMPARE(found, expected);
        QCOMPARE(search.Count(), static_cast<size_t>(expected.size()));

        // Across turns, a few lines at a time, the same.
        LogSearch stepped;
        stepped.SetQuery({needle.toStdString(), regex, matchCase});
        int steps = 0;
        while (!stepped.Update(log, 3)) ++steps;
        // Ten lines at three a turn: the calls ending at 3, 6 and 9 lines return false, and the
        // fourth takes the last line and returns true.
        QCOMPARE(steps, 3);
        QCOMPARE(QList<uint64_t>(stepped.Matches().begin(), stepped.Matches().end()), expected);
    }

    void invalidOrEmptyPatternMatchesNothing() {
        const TimedLog log = FixtureLog();
        LogSearch search;
        search.SetQuery({"(ab", true, true});
        QVERIFY(!search.Matcher().Error().empty());
        // A pattern that does not compile still lets the search finish, so a caller looping until
        // Update returns true does not hang.
        QVERIFY(search.Update(log));
        QCOMPARE(search.Count(), size_t(0));
        // The new query replaces the broken one and its error. An empty pattern is no error here,
        // yet it matches nothing, unlike x*, which matches every line.
        search.SetQuery({"", false, false});
        QVERIFY(search.Matcher().Error().empty());
        search.Update(log);
        QCOMPARE(search.Count(), size_t(0));
        QVERIFY(!search.Next(0));
    }

    // Next and previous go round at the ends; matches of dropped lines go, new lines are searched.
    void nextPreviousAndLinesComingAndGoing() {
        TimedLog log;
        log.SetDepth(6);
        LogSearch search;
        search.SetQuery({"!", false, true});
        for (int i = 0; i < 6; ++i) log.Add(Direction::Received, i % 2 ? "#!1" : "#A", i, i);
        search.Update(log);
        QCOMPARE(QList<uint64_t>(search.Matches().begin(), search.Matches().end()),
                 (QList<uint64_t>{1, 3, 5}));
        QCOMPARE(*search.Next(1), uint64_t(3));
        QCOMPARE(*search.Next(5), uint64_t(1));
        QCOMPARE(*search.Previous(3), uint64_t(1));
        QCOMPARE(*search.Previous(1), uint64_t(5));
        // The starting line need not be a match itself: from 2 the next is 3.
        QCOMPARE(*search.Next(2), uint64_t(3));
        for (int i = 6; i < 10; ++i) log.Add(Direction::Received, i % 2 ? "#!1" : "#A", i, i);
        search.Update(log);
        // Ten lines were added at depth 6, so 0 to 3 are gone, and matches 1 and 3 with them.
        QCOMPARE(log.FirstNumber(), uint64_t(4));
        QCOMPARE(QList<uint64_t>(search.Matches().begin(), search.Matches().end()),
                 (QList<uint64_t>{5, 7, 9}));
        QCOMPARE(search.IndexAtOrAfter(6), size_t(1));
    }

    // Highlights: every match's place for the search, and the first matching rule's colour for a line.
    void highlights() {
        const LineMatcher substring({"ab", false, false});
        // Spans are half-open byte ranges, start and one past the end: {1, 3} covers the A and b
        // after the #.
        QCOMPARE(substring.Spans("#AbxaB ab"),
                 (std::vector<std::pair<size_t, size_t>>{{1, 3}, {4, 6}, {7, 9}}));
        const LineMatcher regex({"a*", true, true});
        // a* also matches emptily around the b's, but empty matches give no span, as there would
        // be nothing to highlight.
        QCOMPARE(regex.Spans("baab"), (std::vector<std::pair<size_t, size_t>>{{1, 3}}));
        HighlightRules rules;
        // A non-empty return is the reason for refusal. An empty pattern is refused here although
        // a search accepts it.
        QVERIFY(rules.Add({"", false, false}, 1).size() > 0);
        QVERIFY(rules.Add({"[", true, false}, 1).size() > 0);
        QCOMPARE(rules.Add({"^#!", true, true}, 0xff0000), std::string());
        QCOMPARE(rules.Add({"lost", false, false}, 0x00ff00), std::string());
        QCOMPARE(rules.Add({"1", false, false}, 0x0000ff), std::string());
        // Both ^#! and 1 match this line; the rule added earlier wins.
        QCOMPARE(rules.ColourOf("#!1"), std::optional<uint32_t>(0xff0000));
        QCOMPARE(rules.ColourOf("board LOST: COM1"), std::optional<uint32_t>(0x00ff00));
        QCOMPARE(rules.ColourOf("#A1"), std::optional<uint32_t>(0x0000ff));
        QCOMPARE(rules.ColourOf("#A"), std::nullopt);
        // Index 0 is ^#!, which shows that the two refused rules took no place in the list. With
        // it gone, the same line falls through to the rule for 1.
        rules.Remove(0);
        QCOMPARE(rules.ColourOf("#!1"), std::optional<uint32_t>(0x0000ff));
    }

    // The oldest lines go beyond the depth, and every line held keeps its own bytes and times while
    // the arena under them is moved down.
    void depthBound() {
        TimedLog log;
        log.SetDepth(1000);
        std::vector<std::string> added;
        // Some 7 MB in all: the oldest blocks are given back as their lines go.
        for (int i = 0; i < 200'000; ++i) {
            // Lengths cycle through 61 values and letters through 26, so neighbouring lines differ
            // in size and content, and the number at the end makes each one unique. A line read
            // from the wrong place in the arena would show.
            added.push_back("#" + std::string(static_cast<size_t>(i % 61), static_cast<char>('a' + i % 26)) +
                            std::to_string(i));
            log.Add(static_cast<Direction>(i % 3), added.back(), 1000 + i, i);
            // Checked after every Add, so the depth must hold at each step, not just at the end.
            QVERIFY(log.Size() <= 1000);
        }
        QCOMPARE(log.Size(), size_t(1000));
        QCOMPARE(log.FirstNumber(), uint64_t(199'000));
        for (uint64_t n = log.FirstNumber(); n < log.EndNumber(); ++n) {
            const TimedLog::Line line = log.At(n);
            QCOMPARE(std::string(line.bytes), added[n]);
            QCOMPARE(line.direction, static_cast<Direction>(n % 3));
            QCOMPARE(line.unixMs, int64_t(1000 + n));
        }
        // Well below the 7 MB added, so this fails if blocks of dropped lines are kept.
        QVERIFY(log.MemoryBytes() <= (3 << 20) + 100'000);
        // Asking for a line already dropped is allowed and gives one with empty bytes.
        QVERIFY(log.At(5).bytes.empty());
        // A smaller depth drops lines at once, without waiting for the next Add: 199'997 to
        // 199'999 remain.
        log.SetDepth(3);
        QCOMPARE(log.FirstNumber(), uint64_t(199'997));
        QCOMPARE(std::string(log.At(199'999).bytes), added[199'999]);
        log.SetDepth(0);
        QCOMPARE(log.Depth(), size_t(1));
        log.SetDepth(size_t(1) << 40);
        QCOMPARE(log.Depth(), TimedLog::kMaxDepth);
        QCOMPARE(TimedLog().Depth(), TimedLog::kDefaultDepth);
    }

    // Long frames meet the bytes' bound before the depth; the newest line stays whatever its length.
    void bytesBound() {
        TimedLog log;
        log.SetDepth(100);
        const std::string longFrame(999, 'x');
        for (int i = 0; i < 50; ++i) log.Add(Direction::Received, longFrame, i, i);
        // Whole frames only: the division rounds down, and one more frame would exceed the bound.
        QCOMPARE(log.Size(), log.MaxBytes() / 999);
        QVERIFY(log.Bytes() <= log.MaxBytes());
        QCOMPARE(log.At(49).bytes.size(), size_t(999));
        log.Add(Direction::Received, std::string(100'000, 'y'), 50, 50);
        QCOMPARE(log.Size(), size_t(1));
        // The frame is cut to kMaxLineBytes, and even so leaves no room for the earlier lines.
        QCOMPARE(log.At(50).bytes.size(), TimedLog::kMaxLineBytes);
        // Three more bytes are enough to push the cut line out.
        log.Add(Direction::Received, "#!1", 51, 51);
        QCOMPARE(log.Size(), size_t(1));
        QCOMPARE(std::string(log.At(51).bytes), std::string("#!1"));
    }

    // A trace's value, known by its millisecond and its place among that millisecond's values, finds
    // its frame; lines by time, for a cursor.
    void linesByTime() {
        TimedLog log;
        log.Add(Direction::Sent, "#AIS4004\r", 100, 0);
        log.Add(Direction::Received, "#!1", 100, 0, true);
        log.Add(Direction::Received, "#A", 100, 0);
        log.Add(Direction::Received, "#!2", 100, 0, true);
        log.Add(Direction::Received, "#!3", 102, 2, true);
        QCOMPARE(log.ValueLine(100, 0), std::optional<uint64_t>(1));
        QCOMPARE(log.ValueLine(100, 1), std::optional<uint64_t>(3));
        QCOMPARE(log.ValueLine(100, 2), std::nullopt);
        QCOMPARE(log.ValueLine(101, 0), std::nullopt);
        QCOMPARE(log.ValueLine(102, 0), std::optional<uint64_t>(4));
        QCOMPARE(log.LowerBoundTime(99), uint64_t(0));
        QCOMPARE(log.LowerBoundTime(101), uint64_t(4));
        // Later than everything held gives the number one past the last line.
        QCOMPARE(log.LowerBoundTime(103), uint64_t(5));
        QVERIFY(log.At(1).carriesValue);
        QVERIFY(!log.At(2).carriesValue);
    }

    // A recording's rows read back as the lines they were: both directions and the marks.
    void recordedRows() {
        TimedLog log;
        // The "sent: " prefix marks direction only at the very start, so "#sent: x" is a received
        // frame. The visible sign U+240D turns back into a real carriage return, and text that
        // starts with neither the prefix nor # becomes a mark.
        for (const char* field : {"sent: #DIL0200\u240D", "#!5", "board lost: COM1", "#sent: x"})
            log.AddRecordedRow(field, 7, 3, std::string_view(field) == "#!5");
        QCOMPARE(log.At(0).direction, Direction::Sent);
        QCOMPARE(std::string(log.At(0).bytes), std::string("#DIL0200\r"));
        QCOMPARE(log.At(1).direction, Direction::Received);
        QVERIFY(log.At(1).carriesValue);
        QCOMPARE(log.At(2).direction, Direction::Mark);
        QCOMPARE(log.At(3).direction, Direction::Received);
        QCOMPARE(log.At(3).sinceStartMs, int64_t(3));
    }

    void timeForms_data() {
        QTest::addColumn<int>("form");
        QTest::addColumn<QStringList>("times");
        // Lines at 10:59:59.995 UTC and 5 ms, 1.5 s and 2 s later, 0.25 s after the start.
        QTest::newRow("local") << int(TimeForm::Local)
                               << QStringList{"11:59:59.995", "12:00:00.000", "12:00:01.495", "12:00:01.995"};
        QTest::newRow("since start") << int(TimeForm::SinceStart)
                                     << QStringList{"0.250", "0.255", "1.750", "2.250"};
        // Each gap is to the line before, not to the start: 1500 - 5 gives 1.495 and 2000 - 1500
        // gives 0.500. The first line has none before it and shows zero.
        QTest::newRow("gap") << int(TimeForm::Gap) << QStringList{"+0.000", "+0.005", "+1.495", "+0.500"};
    }
    void timeForms() {
        QFETCH(int, form);
        QFETCH(QStringList, times);
        TimedLog log;
        // Five milliseconds short of a full hour, so the second line carries through seconds,
        // minutes and hours at once.
        const int64_t at = (10 * 3600 + 59 * 60 + 59) * 1000 + 995;
        for (const int64_t after : {0, 5, 1500, 2000})
            log.Add(Direction::Received, "#!1", at + after, 250 + after);
        TimedLogText text(&PlusOneHour);
        text.SetTimeForm(static_cast<TimeForm>(form));
        QStringList shown;
        for (uint64_t n = 0; n < 4; ++n) shown << QString::fromStdString(text.Time(log, n));
        QCOMPARE(shown, times);
    }

    // Copy and save: the lines as shown, all or some, as text or CSV, hex beside the text when on.
    void copyAndSaveText() {
        TimedLog log;
        log.Add(Direction::Sent, "#DIL0200\r", 3600'000 + 12'345, 100);
        log.Add(Direction::Received, "#A,\"1\"", 3600'000 + 12'351, 106);
        log.Add(Direction::Mark, "board lost: COM1", 3600'000 + 13'000, 755);
        TimedLogText text(&PlusOneHour);
        // The range reaches far past the end and is cut to the three lines held.
        QCOMPARE(
            QString::fromStdString(text.Text(log, 0, 99)),
            QString(
                "02:00:12.345 → #DIL0200\u240D\n02:00:12.351 ← #A,\"1\"\n02:00:13.000 • board lost: COM1\n"));
        text.SetHex(true);
        text.SetTimeForm(TimeForm::Gap);
        const std::vector<uint64_t> some{1, 7};
        QCOMPARE(QString::fromStdString(text.Text(log, some)),
                 QString("+0.006 ← #A,\"1\"  23 41 2C 22 31 22\n"));
        // Hex and the gap form are still on, but CSV ignores both and writes full local times with
        // their offset. A frame with commas or quotes is quoted and its quotes are doubled.
        QCOMPARE(QString::fromStdString(text.Csv(log, 0, 3)),
                 QString("time,since_start_ms,direction,frame\n"
                         "2026-01-01T02:00:12.345+01:00,100,sent,#DIL0200\u240D\n"
                         "2026-01-01T02:00:12.351+01:00,106,received,\"#A,\"\"1\"\"\"\n"
                         "2026-01-01T02:00:13.000+01:00,755,mark,board lost: COM1\n"));
        QCOMPARE(TimedLogText::HexOf(std::string_view("\x00\xff", 2)), std::string("00 FF"));
    }
};

// Creates no application object, since nothing here needs an event loop. The moc output is
// included after it because a class with Q_OBJECT defined in a .cpp needs that code in the same
// translation unit.
QTEST_APPLESS_MAIN(TimedLogTest)
#include "TimedLogTest.moc"
