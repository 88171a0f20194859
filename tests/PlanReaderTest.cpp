/*
 * Feeds plan texts to ReadPlan and checks what comes back. An accepted plan is flattened by
 * Outline into one string, so a single comparison covers its cases, steps, line numbers and loop
 * partners. A refused plan is judged by the whole text of its PlanError, line number included.
 * Further tables check PlanName and MatchesPattern, and one test measures the resident memory of a
 * thousand patterns built from a plan near the legal limits.
 */
#include <unistd.h>

#include <QtTest>
#include <fstream>

#include "plans/PlanReader.h"
#include "plans/ReplyPattern.h"

namespace {
// A plan as one line per case: "name@line: step@line, step@line".
QString Outline(const Plan& plan) {
    // Cases are joined by " | " at the end. A case without steps still leaves its name, line and
    // ": ", which is why an expected outline can end in "empty@4: " with a trailing blank.
    QStringList cases;
    for (const PlanCase& planCase : plan.cases) {
        QStringList steps;
        for (const PlanStep& s : planCase.steps) {
            QString text;
            // A kind without a branch here would leave the text empty, so its step would appear as
            // a bare "@line" in the outline.
            switch (s.kind) {
                case PlanStep::Kind::Press:
                    text = "press " + QString::fromStdString(s.text);
                    break;
                case PlanStep::Kind::Servo:
                    text = QString("servo %1").arg(s.number);
                    break;
                case PlanStep::Kind::Pwm:
                    text = QString("pwm %1").arg(s.number);
                    break;
                case PlanStep::Kind::RepeatOn:
                    text = QString("repeat %1").arg(s.number);
                    break;
                case PlanStep::Kind::RepeatOff:
                    text = "repeat off";
                    break;
                case PlanStep::Kind::Wait:
                    // The count is in milliseconds whatever unit the plan used: "wait 2s" is shown
                    // as "wait 2000".
                    text = QString("wait %1").arg(s.duration.count());
                    break;
                case PlanStep::Kind::ExpectReply:
                    // A pattern is stored as one byte per character, so it is decoded as Latin-1.
                    // Decoding it as UTF-8, as the captions are, would spoil an é held as the
                    // single byte 0xE9.
                    text = QString("expect [%1] %2").arg(QString::fromLatin1(s.text)).arg(s.duration.count());
                    break;
                case PlanStep::Kind::ExpectValues:
                    text = QString("expect %1 in %2..%3 %4")
                               .arg(s.number)
                               .arg(s.low)
                               .arg(s.high)
                               .arg(s.duration.count());
                    break;
                case PlanStep::Kind::Loop:
                    // The partner is the index, from 0, of the matching end among the case's
                    // steps, not a line number. In the nested row the outer loop is step 0 and its
                    // end step 5, hence "loop 3 to 5@2", while the inner pair is steps 2 and 4.
                    text = QString("loop %1 to %2").arg(s.number).arg(s.partner);
                    break;
                case PlanStep::Kind::End:
                    text = QString("end to %1").arg(s.partner);
                    break;
            }
            steps << text + "@" + QString::number(s.line);
        }
        cases << QString::fromStdString(planCase.name) + "@" + QString::number(planCase.line) + ": " +
                     steps.join(", ");
    }
    return cases.join(" | ");
}

// Linux gives the process's sizes in pages in this file: the total comes first and has to be read
// past to reach the resident count. Multiplying by the page size makes bytes. If the file cannot
// be read, the result is 0.
size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(::sysconf(_SC_PAGESIZE));
}
}  // namespace

// Qt Test runs a slot once for each row that the slot of the same name plus "_data" adds. QFETCH
// finds a column by its name and needs the type that addColumn gave it.
class PlanReaderTest : public QObject {
    Q_OBJECT
private slots:
    void goodPlans_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("outline");
        QTest::newRow("every step, comments and blank lines skipped, CR LF ends")
            << QByteArray(
                   "# outputs\r\n\r\n  press DOL02021\r\npress AIS\nservo 0\nservo 180\npwm 100\n"
                   "repeat on 20\nrepeat off\nwait 250ms\nwait 2s\n"
                   "expect \"#DOL 0202=1 OK\" within 500ms\n"
                   "expect 10 values in -5..4095 within 3s\n\t# an indented comment\n")
            << "outputs@3: press DOL02021@3, press AIS@4, servo 0@5, servo 180@6, pwm 100@7, repeat 20@8, "
               "repeat off@9, wait 250@10, wait 2000@11, expect [#DOL 0202=1 OK] 500@12, "
               "expect 10 in -5..4095 3000@13";
        // Blanks after a case's name are dropped while the one inside it stays. A case without
        // steps is accepted as long as the plan has steps elsewhere.
        QTest::newRow("steps before the first case make a case named after the file")
            << QByteArray("press bfDOF\ncase second one  \npress btDIF\ncase empty\n")
            << "outputs@1: press bfDOF@1 | second one@2: press btDIF@3 | empty@4: ";
        QTest::newRow("nested loops point at their ends")
            << QByteArray("case c\nloop 3\n  press DIL0200\n  loop 2\n    wait 0ms\n  end\nend\npress AIS\n")
            << "c@1: loop 3 to 5@2, press DIL0200@3, loop 2 to 4@4, wait 0@5, end to 2@6, end to 0@7, "
               "press AIS@8";
        // A quote inside the pattern does not end it; the one before "within" does. The text also
        // has no line end, so the last line must be read without one.
        QTest::newRow("a pattern keeps its blanks, quotes and wildcards")
            << QByteArray("expect \"#A \"b\" *?\"   within 1s") << "outputs@1: expect [#A \"b\" *?] 1000@1";
        // As the log shows a frame's bytes: text copied from it matches.
        QTest::newRow("a pattern's characters up to U+00FF are the bytes of their codes")
            << QByteArray("expect \"#DOF é\u00A0ÿ*\" within 1s")
            << "outputs@1: expect [#DOF é\u00A0ÿ*] 1000@1";
        // The mark is a literal of its own because a hex escape takes all the hex digits that
        // follow, and "case" begins with two. The longest wait, 86400s, is 24 hours and comes out
        // as 86400000 ms.
        QTest::newRow("byte order mark, names in UTF-8, limits of every range")
            << QByteArray(
                   "\xEF\xBB\xBF"
                   "case Prüfung – α\nrepeat on 2000\npwm 0\nloop 1000000\nwait 86400s\nend\n"
                   "expect 1 values in -2147483648..2147483647 within 0ms")
            << "Prüfung – α@1: repeat 2000@2, pwm 0@3, loop 1000000 to 4@4, wait 86400000@5, end to 2@6, "
               "expect 1 in -2147483648..2147483647 0@7";
    }
    void goodPlans() {
        QFETCH(QByteArray, text);
        QFETCH(QString, outline);
        // The folder and extension are there to be stripped: "outputs" becomes the plan's name and
        // also that of the case made for steps before the first "case".
        const Plan plan =
            ReadPlan(std::string_view(text.constData(), size_t(text.size())), "plans/outputs.plan");
        QCOMPARE(plan.name, std::string("outputs"));
        QCOMPARE(Outline(plan), outline);
    }

    void badPlans_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        // Expected errors are decoded as UTF-8, since some quote characters such as "€" and "…". A
        // text given as a plain literal ends at its first NUL, so a row that needs one passes a
        // QByteArray with its length.
        const auto row = [](const char* name, const QByteArray& text, const char* error) {
            QTest::newRow(name) << text << QString::fromUtf8(error);
        };
        row("unknown step", "press AIS\n\njump 3\n", "p.plan:3: unknown step \"jump\"");
        // Captions are compared with their case, so "ais" does not find AIS, and the error lists
        // the captions that would do.
        row("caption that is no button", "press ais",
            "p.plan:1: no button has the caption \"ais\" (buttons: DOL02021, DOL02020, DIL0200, bfDOF, "
            "btDIF, AIS)");
        row("press without caption", "press",
            "p.plan:1: press needs a button's caption "
            "(DOL02021, DOL02020, DIL0200, bfDOF, btDIF, AIS)");
        row("servo beyond 180", "servo 181", "p.plan:1: servo position 181 out of range 0..180");
        row("pwm below 0", "pwm -1", "p.plan:1: pwm position -1 out of range 0..100");
        row("pwm not a number", "pwm 5x", "p.plan:1: pwm position \"5x\" is not a whole number");
        // The number is too big for 64 bits, yet it must be reported as out of range with its
        // digits intact, unlike "5x", which is no number at all.
        row("huge number", "servo 99999999999999999999999",
            "p.plan:1: servo position 99999999999999999999999 out of range 0..180");
        row("repeat too fast", "repeat on 19", "p.plan:1: repeat interval 19 out of range 20..2000");
        row("repeat without mode", "repeat", "p.plan:1: repeat takes \"on MS\" or \"off\"");
        row("words after a step", "repeat off now", "p.plan:1: unexpected \"now\" after \"repeat\"");
        row("duration without unit", "wait 250",
            "p.plan:1: malformed duration \"250\": write it as 250ms or 2s");
        row("fractional duration", "wait 2.5s",
            "p.plan:1: malformed duration \"2.5s\": write it as 250ms or 2s");
        row("negative duration", "wait -1s", "p.plan:1: malformed duration \"-1s\": write it as 250ms or 2s");
        row("duration too long", "wait 86401s", "p.plan:1: duration 86401s over 24 h");
        // Neither the number nor its product with 1000 fits in 64 bits. The error has to be the
        // same as for 86401s, not a wrapped value that happens to pass the limit.
        row("duration that would overflow", "wait 99999999999999999999s",
            "p.plan:1: duration 99999999999999999999s over 24 h");
        // The error names the line of the loop left open, here 2, rather than the last line of the
        // file.
        row("missing end", "case a\nloop 2\npress AIS\n", "p.plan:2: loop without end");
        row("missing inner end", "loop 2\nloop 3\npress AIS\nend\n", "p.plan:1: loop without end");
        // A loop and its end point at each other by index within one case, so no loop may run
        // across a "case" line. The error stands on that line and names the loop's.
        row("case inside a loop", "loop 2\npress AIS\ncase b\nend\n",
            "p.plan:3: the loop on line 1 has no end");
        row("end without loop", "press AIS\nend\n", "p.plan:2: end without loop");
        row("empty loop", "loop 2\nend\n", "p.plan:2: loop without steps");
        row("loop of none", "loop 0\npress AIS\nend", "p.plan:1: loop count 0 out of range 1..1000000");
        row("pattern without closing quote", "expect \"#!* within 1s",
            "p.plan:1: pattern without closing quote");
        row("empty pattern", "expect \"\" within 1s", "p.plan:1: empty pattern: a reply is never empty");
        // "€" is U+20AC. Pattern characters stand for single bytes, so nothing above U+00FF could
        // match.
        row("a character no byte shows as", "case a\nexpect \"#DOF € OK\" within 1s",
            "p.plan:2: the pattern holds \"€\", which no byte of a reply is: the log shows bytes as the "
            "characters up to U+00FF");
        row("a control character's picture copied from the log", "expect \"#A\u2400B\" within 1s",
            "p.plan:1: the pattern holds \"\u2400\", the log's picture of a control character: write \"?\" "
            "for it");
        // "#" and 999 question marks need 1000 characters, one too many. The star adds nothing, as
        // it may match nothing.
        row("more characters than a frame holds", "expect \"#" + QByteArray(999, '?') + "*\" within 1s",
            "p.plan:1: the pattern needs 1000 characters, more than a frame holds (999)");
        // This pattern breaks both limits, and the length is the one reported. The next row needs
        // just 101 characters, so there the number of parts decides.
        row("half a million parts", "expect \"" + QByteArray("*a").repeated(500000) + "*\" within 2s",
            "p.plan:1: the pattern needs 500000 characters, more than a frame holds (999)");
        row("more parts than the bound", "expect \"" + QByteArray("*a").repeated(101) + "*\" within 2s",
            "p.plan:1: the pattern has 101 parts between its \"*\", more than 100");
        // The error quotes the first 120 characters and gives the full length. The pointer from
        // qPrintable lasts until the end of this statement, which is enough because row makes its
        // own QString from it.
        row("a long line named by its start", "repeat off " + QByteArray(1000, 'x'),
            qPrintable("p.plan:1: unexpected \"" + QString(120, 'x') +
                       "… (1000 characters)\" after \"repeat\""));
        row("pattern without within", "expect \"#!*\" 1s",
            "p.plan:1: expect needs \"within DURATION\" after what it expects");
        row("expect with no duration", "expect \"#!*\" within", "p.plan:1: duration missing");
        row("values without in", "expect 3 values 1..2 within 1s",
            "p.plan:1: expect N values in LOW..HIGH within DURATION");
        row("empty band", "expect 3 values in 5..1 within 1s", "p.plan:1: empty range \"5..1\"");
        // The upper bound is one above the largest signed 32-bit value, 2147483647, which a good
        // plan above uses as its limit.
        row("band beyond 32 bits", "expect 3 values in 0..2147483648 within 1s",
            "p.plan:1: range \"0..2147483648\" beyond the values a board can send");
        row("band not numbers", "expect 3 values in a..b within 1s",
            "p.plan:1: malformed range \"a..b\": LOW and HIGH are whole numbers");
        row("no values", "expect 0 values in 0..1 within 1s",
            "p.plan:1: value count 0 out of range 1..1000000");
        row("case without name", "case   \n", "p.plan:1: case without a name");
        // The literal is split after \xFC because the "f" that follows is a hex digit and would
        // become part of the escape. A lone 0xFC byte is ü in Latin-1 but not valid UTF-8.
        row("not UTF-8",
            "case a\ncase Pr\xFC"
            "fung\n",
            "p.plan:2: not UTF-8 text, or a control character in the line");
        // The length 11 counts the nine characters of "press AIS", the NUL and the x. Without it
        // the text would end before the NUL and be a good plan.
        row("NUL in a line", QByteArray("press AIS\0x", 11),
            "p.plan:1: not UTF-8 text, or a control character in the line");
        row("nothing but comments", "# nothing\n\n", "p.plan:2: the plan has no steps");
        row("empty file", "", "p.plan:1: the plan has no steps");
    }
    void badPlans() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        try {
            ReadPlan(std::string_view(text.constData(), size_t(text.size())), "p.plan");
            // Reached when ReadPlan throws nothing. Without it a plan that should be refused but
            // was accepted would pass the test.
            QFAIL("the plan was taken");
        } catch (const PlanError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
            // The file, line and reason kept in the exception must add up to the same text as
            // what(), so a caller may use either.
            QCOMPARE(QString::fromStdString(e.file() + ":" + std::to_string(e.line()) + ": " + e.reason()),
                     error);
        }
    }

    void planName_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::newRow("folder and extension") << "/home/op/plans/outputs.plan"
                                              << "outputs";
        QTest::newRow("last extension only") << "a.b.txt"
                                             << "a.b";
        // A dot at the start of the file's name begins no extension; cutting there would leave an
        // empty name.
        QTest::newRow("dot file") << ".plan"
                                  << ".plan";
        // The extension is looked for after the last slash, otherwise the dot in "v1.2" would cut
        // the path there.
        QTest::newRow("dot in a folder") << "v1.2/run"
                                         << "run";
        // An empty path falls back to "plan", so the name is not empty even then.
        QTest::newRow("nothing") << ""
                                 << "plan";
    }
    void planName() {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(PlanName(file.toStdString())), name);
    }

    void patterns_data() {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("matches");
        QTest::newRow("literal") << QByteArray("#DOL 0202=1 OK") << QByteArray("#DOL 0202=1 OK") << true;
        // A pattern has to cover the whole text: a matching start is not enough unless a star
        // takes the rest.
        QTest::newRow("literal is whole") << QByteArray("#DOL") << QByteArray("#DOL 0202=1 OK") << false;
        QTest::newRow("value frames") << QByteArray("#!*") << QByteArray("#!1234") << true;
        QTest::newRow("star may be empty") << QByteArray("#!*") << QByteArray("#!") << true;
        QTest::newRow("not a value frame") << QByteArray("#!*") << QByteArray("#A!5") << false;
        QTest::newRow("question mark is one") << QByteArray("#!??") << QByteArray("#!123") << false;
        // The text is "#", a NUL and "1", three bytes. The literal is split because "\01" would be
        // read as one octal escape.
        QTest::newRow("question mark takes any byte") << QByteArray("#?1")
                                                      << QByteArray(
                                                             "#\0"
                                                             "1",
                                                             3)
                                                      << true;
        // The parts between stars are found from left to right: "OK" at offset 5, then "=" at 9.
        // In the next row "=" comes first, and no "OK" follows it.
        QTest::newRow("middle parts in order") << QByteArray("#*OK*=*") << QByteArray("#DOL OK x=1") << true;
        QTest::newRow("middle parts out of order")
            << QByteArray("#*=*OK*") << QByteArray("#DOL OK x=1") << false;
        // "ab" uses the first two bytes, which leaves "a" for a last part that needs two. Parts
        // may not share bytes.
        QTest::newRow("last part must not overlap the middle")
            << QByteArray("*ab*ba") << QByteArray("aba") << false;
        QTest::newRow("first and last overlap") << QByteArray("ab*ba") << QByteArray("aba") << false;
        // Taking the earliest place for a middle part is enough, since a later one would leave
        // less text for what follows. Here "a?c" takes "abc" at offset 1, and the final "c" is
        // still there at the end.
        QTest::newRow("earliest middle leaves room")
            << QByteArray("*a?c*c") << QByteArray("xabcabcc") << true;
        // The part is 72 characters long, more than one 64-bit word has bits. It fits only where
        // its 70 x's are the last ones before "zy", so the search has to move past 130 starts that
        // fail.
        QTest::newRow("middle part longer than 64") << QByteArray("#*" + QByteArray(70, 'x') + "?y*")
                                                    << QByteArray("#" + QByteArray(200, 'x') + "zy!") << true;
        QTest::newRow("long middle part absent") << QByteArray("#*" + QByteArray(70, 'x') + "y*")
                                                 << QByteArray("#" + QByteArray(200, 'x')) << false;
        // A matcher that retried every placing of every star would not finish on this text in
        // reasonable time.
        QTest::newRow("no backtracking blow-up")
            << QByteArray("*a*a*a*a*a*a*a*a*a*a*b") << QByteArray(100000, 'a') << false;
    }
    // Patterns of the largest legal shape (most parts, nearly a frame's length) are small: memory grows
    // with the pattern's length, not by a table per part.
    void longestPatternsTakeLittleMemory() {
        // The pattern needs 984 characters: "#", 98 parts of ten and "END". That is just under
        // both limits, 999 characters and 100 parts.
        QByteArray pattern = "#", frame = "#";
        for (int part = 0; part < 98; ++part) {
            QByteArray chunk;
            // The sum picks from the 95 printable ASCII characters. As 13 and 95 share no factor,
            // the ten picks in a chunk all differ before the replacement below.
            for (int k = 0; k < 10; ++k) chunk += char(' ' + (part * 7 + k * 13) % 95);
            // A star in a chunk would split it into two parts. It is replaced before the chunk
            // goes into both pattern and frame, so the two still agree.
            chunk.replace('*', '+');
            pattern += "*" + chunk;
            frame += chunk;
        }
        pattern += "*END";
        frame += "END";
        // Going through ReadPlan shows that the pattern is within the limits, and gives the bytes
        // in the form a run would use.
        const Plan plan = ReadPlan(("expect \"" + pattern + "\" within 1s").toStdString(), "p.plan");
        const std::string& read = plan.cases.at(0).steps.at(0).text;
        // Taken after the plan is read, so that the growth measured is that of the patterns.
        const size_t before = ResidentBytes();
        std::vector<ReplyPattern> built;
        // All thousand stay alive in the vector until the second measurement; built and dropped
        // one by one, they would hardly show.
        for (int i = 0; i < 1000; ++i) built.emplace_back(read);
        // The minimum guards against a resident size that shrank, where the unsigned difference
        // would wrap round to a huge number.
        const size_t grown = ResidentBytes() - std::min(before, ResidentBytes());
        for (const ReplyPattern& each : built)
            QVERIFY(each.Matches(std::string_view(frame.constData(), size_t(frame.size()))));
        // Some 22 MB; a table of 2 KiB a part would be 196 MB.
        QVERIFY2(grown < 80u * 1024 * 1024, qPrintable(QString("%1 bytes").arg(grown)));
    }

    void patterns() {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, text);
        QFETCH(bool, matches);
        // Both lengths are passed along because one text holds a NUL byte, where a view made from
        // the pointer alone would end.
        QCOMPARE(MatchesPattern(std::string_view(pattern.constData(), size_t(pattern.size())),
                                std::string_view(text.constData(), size_t(text.size()))),
                 matches);
    }
};

// This main creates no application object, which is enough here because no test needs a window or
// an event loop.
QTEST_APPLESS_MAIN(PlanReaderTest)
#include "PlanReaderTest.moc"
