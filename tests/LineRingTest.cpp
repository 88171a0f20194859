/*
 * Checks LineRing, a buffer of text lines that drops its oldest lines to stay within a line bound
 * and a character bound but keeps the newest whatever its length. A line costs its length plus one
 * for its line end, and line numbers go on counting through drops. The table tests work out by
 * hand which lines stay after adds, lowered bounds and edits, while the last test compares
 * thousands of random adds with a plain deque that follows the same rules.
 */
#include <QtTest>
#include <deque>
#include <random>
#include <string>

#include "display/LineRing.h"

namespace {
// Line i: its number, a colon, then x up to the length asked for, so every line is told apart.
std::string NumberedLine(int i, int length) {
    std::string text = std::to_string(i) + ":";
    text.resize(static_cast<size_t>(std::max(length, 0)), 'x');
    return text;
}
}  // namespace

class LineRingTest : public QObject {
    Q_OBJECT
private slots:
    // Which lines stay after each is added in turn: the newest always, older ones while both bounds hold.
    void bounds_data() {
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<int>("maxCharacters");
        QTest::addColumn<QList<int>>("lengths");
        QTest::addColumn<QList<int>>("kept");
        // Shifted down so that it fits the table's int columns; it only has to lie well above the
        // 300 lines of 41 characters, 12,300 in all, that the last row adds.
        const int none = int(LineRing::kUnbounded >> 40);
        QTest::newRow("under both bounds") << 5 << 100 << QList<int>{3, 4, 5} << QList<int>{0, 1, 2};
        QTest::newRow("line bound reached exactly") << 3 << 100 << QList<int>{3, 3, 3} << QList<int>{0, 1, 2};
        QTest::newRow("line bound passed") << 3 << 100 << QList<int>{3, 3, 3, 3, 3} << QList<int>{2, 3, 4};
        QTest::newRow("one line kept") << 1 << 100 << QList<int>{3, 3, 3} << QList<int>{2};
        // Each line costs 9 + 1 = 10, so three come to exactly 30 and all stay. In the next row
        // the last line costs 11, the sum is 31, and the oldest goes.
        QTest::newRow("character bound reached exactly, line ends counted")
            << 100 << 30 << QList<int>{9, 9, 9} << QList<int>{0, 1, 2};
        QTest::newRow("character bound passed by one")
            << 100 << 30 << QList<int>{9, 9, 10} << QList<int>{1, 2};
        // Ten lines of 10 fill the bound of 100. The new one costs 50, so five old ones have to go
        // to get from 150 back to 100.
        QTest::newRow("a long line pushes out several")
            << 100 << 100 << (QList<int>(10, 9) << 49) << QList<int>{5, 6, 7, 8, 9, 10};
        QTest::newRow("a line just at the bound stays alone")
            << 100 << 100 << QList<int>{9, 9, 99} << QList<int>{2};
        // This line costs 151 and breaks the bound by itself, yet it stays because it is the
        // newest. In the next row it goes as soon as another line follows it.
        QTest::newRow("a line past the bound stays alone")
            << 100 << 100 << QList<int>{9, 9, 150} << QList<int>{2};
        QTest::newRow("lines after a line past the bound")
            << 100 << 100 << QList<int>{150, 9, 9} << QList<int>{1, 2};
        QTest::newRow("empty lines count their line end")
            << 100 << 3 << QList<int>{0, 0, 0, 0} << QList<int>{1, 2, 3};
        QTest::newRow("both bounds, lines first") << 2 << 1000 << QList<int>{5, 5, 5} << QList<int>{1, 2};
        // Each line costs 6, so two fill the bound of 12 and the third pushes out the first.
        QTest::newRow("both bounds, characters first")
            << 1000 << 12 << QList<int>{5, 5, 5} << QList<int>{1, 2};
        QTest::newRow("far bounds") << none << none << QList<int>(300, 40) << [] {
            QList<int> all;
            for (int i = 0; i < 300; ++i) all << i;
            return all;
        }();
    }
    void bounds() {
        QFETCH(int, maxLines);
        QFETCH(int, maxCharacters);
        QFETCH(QList<int>, lengths);
        QFETCH(QList<int>, kept);
        LineRing ring{size_t(maxLines), size_t(maxCharacters)};
        for (int i = 0; i < lengths.size(); ++i) ring.Add(NumberedLine(i, lengths[i]));
        QCOMPARE(int(ring.Count()), int(kept.size()));
        size_t characters = 0;
        for (int k = 0; k < kept.size(); ++k) {
            QCOMPARE(ring.Line(size_t(k)), NumberedLine(kept[k], lengths[kept[k]]));
            characters += size_t(lengths[kept[k]]) + 1;
        }
        QCOMPARE(ring.Characters(), characters);
        // Numbering starts at 0 and a drop does not reset it, so the first number equals the index
        // of the oldest line kept. The end number is one past the newest, here the count of all
        // lines added.
        QCOMPARE(ring.FirstNumber(), uint64_t(kept.first()));
        QCOMPARE(ring.EndNumber(), uint64_t(lengths.size()));
    }

    // Lowering a bound drops the oldest lines at once, and never the newest.
    void loweringABoundDrops() {
        LineRing ring;
        for (int i = 0; i < 10; ++i) ring.Add(NumberedLine(i, 10));
        ring.SetMaxLines(4);
        QCOMPARE(ring.Count(), size_t(4));
        QCOMPARE(ring.Line(0), NumberedLine(6, 10));
        // Each line costs 11, so 22 leaves room for exactly two. The bound of 5 set next is less
        // than one line costs, and the newest still stays.
        ring.SetMaxCharacters(22);
        QCOMPARE(ring.Count(), size_t(2));
        QCOMPARE(ring.Line(0), NumberedLine(8, 10));
        ring.SetMaxCharacters(5);
        QCOMPARE(ring.Count(), size_t(1));
        QCOMPARE(ring.Line(0), NumberedLine(9, 10));
        // A line bound of 0 is raised to 1, since the newest line has to have a place.
        ring.SetMaxLines(0);
        QCOMPARE(ring.MaxLines(), size_t(1));
    }

    // A place kept as a line number finds the same line after any number of drops, and is reported gone
    // once its line was dropped.
    void numbersKeepAPlaceAcrossDrops() {
        LineRing ring(100, 100000);
        for (int i = 0; i < 100; ++i) ring.Add(NumberedLine(i, 5));
        const uint64_t anchor = ring.FirstNumber() + 60;
        QCOMPARE(ring.Line(*ring.IndexOf(anchor)), NumberedLine(60, 5));
        for (int i = 100; i < 150; ++i) {
            ring.Add(NumberedLine(i, 5));
            QCOMPARE(ring.Line(*ring.IndexOf(anchor)), NumberedLine(60, 5));
        }
        QCOMPARE(*ring.IndexOf(anchor), size_t(10));
        // Eleven more adds bring the total to 161, so the oldest line held is number 61 and the
        // anchor, 60, has just gone.
        for (int i = 150; i < 161; ++i) ring.Add(NumberedLine(i, 5));
        QVERIFY(!ring.IndexOf(anchor));
        // The end number belongs to the next line to be added, so it has no index yet.
        QVERIFY(!ring.IndexOf(ring.EndNumber()));
        QCOMPARE(*ring.IndexOf(ring.EndNumber() - 1), size_t(99));
    }

    // An operator's edit puts lines in place of others; later lines move by the difference, and the
    // bounds then hold as after an add. The ring is first turned round its buffer, so the edit starts
    // from lines that wrap round its end.
    void replaceAsAnEdit_data() {
        QTest::addColumn<int>("maxCharacters");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("with");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("a line changed")
            << 1000 << 1 << 1 << QStringList{"B!"} << QStringList{"A", "B!", "C", "D"};
        QTest::newRow("a line split")
            << 1000 << 2 << 1 << QStringList{"C1", "C2"} << QStringList{"A", "B", "C1", "C2", "D"};
        QTest::newRow("lines joined") << 1000 << 0 << 3 << QStringList{"ABC"} << QStringList{"ABC", "D"};
        QTest::newRow("the newest line edited")
            << 1000 << 3 << 1 << QStringList{"", ""} << QStringList{"A", "B", "C", "", ""};
        // The edit makes the costs 2 + 2 + 2 + 7 = 13, one over the bound. Dropping "A" leaves 11.
        QTest::newRow("an edit past the bound drops the oldest")
            << 12 << 3 << 1 << QStringList{"DDDDDD"} << QStringList{"B", "C", "DDDDDD"};
        // The long new line costs 13, more than the bound, but it is not the newest. "A", "B" and
        // then the long line itself are dropped, which leaves "C" and "D" at a cost of 4.
        QTest::newRow("an edit past the bound alone keeps the newest")
            << 12 << 1 << 1 << QStringList{"B", "BBBBBBBBBBBB"} << QStringList{"C", "D"};
    }
    void replaceAsAnEdit() {
        QFETCH(int, maxCharacters);
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(QStringList, with);
        QFETCH(QStringList, kept);
        LineRing ring(4, size_t(maxCharacters));
        // Seven filler lines in a ring of four move the start of the held lines along the buffer.
        // The four lines added next push out the last of the filler, so only "A" to "D" are left.
        for (int i = 0; i < 7; ++i) ring.Add(std::string(size_t(maxCharacters / 8), char('a' + i)));
        for (const char* line : {"A", "B", "C", "D"}) ring.Add(line);
        // Raised so that an edit may add lines without running into the line bound; after this
        // only the character bound can drop any.
        ring.SetMaxLines(8);
        const uint64_t first = ring.FirstNumber();
        std::vector<std::string> lines;
        for (const QString& line : with) lines.push_back(line.toStdString());
        ring.Replace(size_t(index), size_t(count), lines);
        QStringList held;
        for (size_t k = 0; k < ring.Count(); ++k) held.append(QString::fromStdString(ring.Line(k)));
        QCOMPARE(held, kept);
        // The edit renumbers the lines after it. Eleven lines were added and four are held, so
        // `first` is 7; splitting one line into two gives an end number of 7 + 4 + 2 - 1 = 12.
        // Lines dropped by the edit raise the first number and leave the end alone.
        QCOMPARE(ring.EndNumber(), first + 4 + uint64_t(with.size()) - uint64_t(count));
        QCOMPARE(ring.FirstNumber(), ring.EndNumber() - uint64_t(kept.size()));
        ring.Add("E");
        QCOMPARE(ring.Line(ring.Count() - 1), std::string("E"));
    }

    // Against a plain list of lines, through many turns of the buffer: lines that wrap round its end,
    // empty lines, lines past the bound, bounds lowered midway. Every line held reads back whole.
    void matchesAPlainList_data() {
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<int>("maxCharacters");
        QTest::addColumn<int>("longest");
        QTest::newRow("character bound first") << 1000 << 5000 << 300;
        QTest::newRow("line bound first") << 50 << 1000000 << 40;
        QTest::newRow("lines longer than the bound") << 1000 << 200 << 400;
        QTest::newRow("tiny bounds") << 3 << 10 << 12;
    }
    void matchesAPlainList() {
        QFETCH(int, maxLines);
        QFETCH(int, maxCharacters);
        QFETCH(int, longest);
        // A fixed seed makes every run use the same line lengths, so a failure can be repeated.
        std::mt19937 random(7);
        LineRing ring{size_t(maxLines), size_t(maxCharacters)};
        std::deque<std::string> expected;
        size_t expectedCharacters = 0;
        for (int i = 0; i < 20000; ++i) {
            if (i == 10000) {
                // Halving the bounds: the plain list drops the same way.
                maxLines = std::max(1, maxLines / 2);
                maxCharacters = std::max(1, maxCharacters / 2);
                ring.SetMaxLines(size_t(maxLines));
                ring.SetMaxCharacters(size_t(maxCharacters));
                // The same rule as after an add: the oldest lines go until both bounds hold or one
                // line is left. The ring gets its two bounds one after the other and has to end up
                // with the same lines.
                while (expected.size() > 1 &&
                       (expected.size() > size_t(maxLines) || expectedCharacters > size_t(maxCharacters))) {
                    expectedCharacters -= expected.front().size() + 1;
                    expected.pop_front();
                }
            }
            // Lengths run from 0 to `longest`. The letter and the leading digit change with each
            // add, so a line read from a neighbour's place would compare unequal unless both are
            // empty.
            std::string line(random() % size_t(longest + 1), char('a' + i % 26));
            if (!line.empty()) line[0] = char('0' + i % 10);
            ring.Add(line);
            expected.push_back(line);
            expectedCharacters += line.size() + 1;
            while (expected.size() > 1 &&
                   (expected.size() > size_t(maxLines) || expectedCharacters > size_t(maxCharacters))) {
                expectedCharacters -= expected.front().size() + 1;
                expected.pop_front();
            }
            QCOMPARE(ring.Count(), expected.size());
            QCOMPARE(ring.Characters(), expectedCharacters);
            // Reading back every line at each step would be slow, so it is done at every 97th step
            // and at the last 99. The other steps check the counts and the newest line.
            if (i % 97 == 0 || i > 19900)
                for (size_t k = 0; k < expected.size(); ++k) QCOMPARE(ring.Line(k), expected[k]);
            else
                QCOMPARE(ring.Line(ring.Count() - 1), expected.back());
        }
        // An index just past the newest line gives an empty string.
        QCOMPARE(ring.Line(ring.Count()), std::string());
    }
};

// No application object is created, as the ring is tested without events or windows.
QTEST_APPLESS_MAIN(LineRingTest)
#include "LineRingTest.moc"
