#include <QtTest>

#include "link/ValueFrame.h"
#include "plans/PlanReader.h"
#include "plans/PlanRunner.h"

using Clock = PlanRunner::Clock;
using std::chrono::milliseconds;

namespace {
const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);

Clock::time_point At(int ms) {
    return t0 + milliseconds(ms);
}
int Ms(Clock::time_point t) {
    return int(std::chrono::duration_cast<milliseconds>(t - t0).count());
}
int Ms(Clock::duration d) {
    return int(std::chrono::duration_cast<milliseconds>(d).count());
}

// Records every action with the time the test says it is.
class RecordingActions : public PlanActions {
public:
    QStringList log;
    Clock::time_point now = t0;

    bool Press(const std::string& caption) override {
        Note("press " + QString::fromStdString(caption));
        return caption != missing;
    }
    // A caption the window lacks, as a window that no longer matches the plans' table would.
    std::string missing;
    void Servo(int position) override { Note(QString("servo %1").arg(position)); }
    void Pwm(int position) override { Note(QString("pwm %1").arg(position)); }
    void RepeatOn(int intervalMs) override { Note(QString("repeat on %1").arg(intervalMs)); }
    void RepeatOff() override { Note("repeat off"); }

private:
    void Note(const QString& what) { log << QString::number(Ms(now)) + " " + what; }
};

Plan Read(const QString& text) {
    const std::string utf8 = text.toStdString();
    return ReadPlan(utf8, "p.plan");
}

QStringList Results(const PlanReport& report) {
    QStringList results;
    for (const CaseResult& r : report.cases)
        results << QString::fromStdString(r.name) + (r.passed ? " pass " : " FAIL ") +
                       QString::number(Ms(r.time)) +
                       (r.passed ? QString() : " " + QString::fromStdString(r.message));
    return results;
}
}  // namespace

// A run driven as the window would drive it, on a time line of the test's own: Advance exactly at each
// deadline, each event (a frame, the board's loss or return, the operator's stop) at its time, the
// events first when both fall on the same millisecond, as the window reads the line first.
class PlanRunnerTest : public QObject {
    Q_OBJECT
private slots:
    void runs_data() {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<QString>("came");
        // What the first failed expect got instead, on one line.
        QTest::addColumn<QString>("arrived");

        QTest::newRow("a passing run")
            << "case outputs\npress DOL02021\nexpect \"#DOL 0202=1 OK\" within 500ms\npress AIS\n"
               "expect 3 values in 0..4095 within 1s\nwait 100ms\nrepeat on 50\nrepeat off\nservo 90\npwm "
               "10\n"
            << QStringList{"100 #DOL 0202=0 OK", "120 #DOL 0202=1 OK", "130 #!1",
                           "140 #DIL x",         "150 #!4095",         "160 #!0"}
            << QStringList{"0 press DOL02021", "120 press AIS", "260 repeat on 50",
                           "260 repeat off",   "260 servo 90",  "260 pwm 10"}
            << QStringList{"outputs pass 260"} << QString() << QString();
        QTest::newRow("a value out of band fails at once, and the next case runs")
            << "case band\npress AIS\nexpect 3 values in 0..100 within 1s\npress DIL0200\ncase next\npress "
               "btDIF\n"
            << QStringList{"10 #!5", "20 #A 500", "30 #!500", "40 #!6"}
            << QStringList{"0 press AIS", "30 press btDIF"}
            << QStringList{"band FAIL 30 line 3: expect 3 values in 0..100 within 1s", "next pass 0"}
            << "value 500 outside 0..100 (value 2 of 3)\n+10 ms #!5\n+20 ms #A 500\n+30 ms #!500"
            << QString("value 500");
        QTest::newRow("a value frame without a number is no value in the band")
            << "expect 2 values in -10..10 within 1s\n"
            << QStringList{"10 #!-10", "20 #!x"} << QStringList{}
            << QStringList{"p FAIL 20 line 1: expect 2 values in -10..10 within 1s"}
            << "a value frame without a number outside -10..10 (value 2 of 2)\n+10 ms #!-10\n+20 ms #!x"
            << QString("#!x");
        QTest::newRow("too few values")
            << "expect 3 values in 0..9 within 200ms\n"
            << QStringList{"50 #!1", "250 #!2"} << QStringList{}
            << QStringList{"p FAIL 200 line 1: expect 3 values in 0..9 within 200ms"}
            << "1 of 3 values came\n+50 ms #!1" << QString("1 of 3 values within 200 ms");
        QTest::newRow("a reply that never comes fails at the window's end; a frame just in time counts")
            << "case late\npress DOL02021\nexpect \"#DOL*=1 OK\" within 500ms\ncase in time\n"
               "expect \"#!?\" within 100ms\n"
            << QStringList{"100 #DOL 0202=0 OK\x01", "501 #DOL 0202=1 OK", "600 #!7"}
            << QStringList{"0 press DOL02021"}
            << QStringList{"late FAIL 500 line 3: expect \"#DOL*=1 OK\" within 500ms", "in time pass 100"}
            << "+100 ms #DOL 0202=0 OK\u2401" << QString("#DOL 0202=0 OK\u2401");
        QTest::newRow("nothing at all came")
            << "case a\nexpect \"#!*\" within 50ms\n"
            << QStringList{} << QStringList{} << QStringList{"a FAIL 50 line 2: expect \"#!*\" within 50ms"}
            << "nothing came" << QString("nothing within 50 ms");
        QTest::newRow("a loop, nested")
            << "loop 2\n  press AIS\n  loop 2\n    wait 100ms\n    servo 1\n  end\nend\n"
            << QStringList{} << QStringList{"0 press AIS",   "100 servo 1", "200 servo 1",
                                            "200 press AIS", "300 servo 1", "400 servo 1"}
            << QStringList{"p pass 400"} << QString() << QString();
        QTest::newRow("a failed case switches off the repeat it switched on before the next case acts")
            << "case a\nrepeat on 50\nexpect \"#X\" within 100ms\nrepeat off\ncase b\npress AIS\n"
            << QStringList{} << QStringList{"0 repeat on 50", "100 repeat off", "100 press AIS"}
            << QStringList{"a FAIL 100 line 3: expect \"#X\" within 100ms", "b pass 0"} << "nothing came"
            << QString("nothing within 100 ms");
        QTest::newRow("stop in the middle: no action after it, the running case failed")
            << "case a\nrepeat on 100\nwait 1s\npress AIS\ncase b\npress AIS\n"
            << QStringList{"250 stop"} << QStringList{"0 repeat on 100"}
            << QStringList{"a FAIL 250 line 3: stopped"} << "nothing came" << QString();
        QTest::newRow("board lost: the case fails, the next waits for the board and runs when it is back")
            << "case a\npress AIS\nwait 1s\npress DIL0200\ncase b\npress btDIF\nwait 100ms\n"
            << QStringList{"100 #!1", "300 lost", "2300 back"}
            << QStringList{"0 press AIS", "2300 press btDIF"}
            << QStringList{"a FAIL 300 line 3: board lost", "b pass 2100"} << "+100 ms #!1" << QString();
        QTest::newRow("board not back within its bound: the waiting case fails, the rest at once")
            << "case a\nwait 1s\ncase b\npress AIS\ncase c\npress AIS\n"
            << QStringList{"300 lost", "10301 back"} << QStringList{}
            << QStringList{"a FAIL 300 line 2: board lost", "b FAIL 10000 line 3: board not back within 10 s",
                           "c FAIL 0 line 5: board lost"}
            << "nothing came" << QString();
        // The frames' bytes are Latin-1 here, as the log shows them: text copied from the log matches, and
        // the report shows the frame as the log did.
        QTest::newRow("a pattern matches the frame as the log shows it")
            << "case copied\npress bfDOF\nexpect \"#DOF é OK\" within 1s\ncase other\n"
               "expect \"#DOF è OK\" within 100ms\n"
            << QStringList{"10 #DOF é OK", "50 #DOF é OK"} << QStringList{"0 press bfDOF"}
            << QStringList{"copied pass 10", "other FAIL 100 line 5: expect \"#DOF è OK\" within 100ms"}
            << "+40 ms #DOF é OK"
            << "#DOF é OK";
    }
    void runs() {
        QFETCH(QString, plan);
        QFETCH(QStringList, events);
        QFETCH(QStringList, actions);
        QFETCH(QStringList, results);
        QFETCH(QString, came);
        QFETCH(QString, arrived);

        RecordingActions board;
        PlanRunner runner(Read(plan), board);
        int told = 0;
        runner.onCaseEnded = [&](const CaseResult&) { ++told; };
        runner.Start(t0);
        qsizetype next = 0;
        for (int turn = 0; turn < 100000 && !runner.Finished(); ++turn) {
            const std::optional<Clock::time_point> deadline = runner.NextDeadline();
            if (next < events.size()) {
                const QString& event = events[next];
                const int space = int(event.indexOf(' '));
                const Clock::time_point at = At(event.left(space).toInt());
                if (!deadline || at <= *deadline) {
                    ++next;
                    board.now = std::max(board.now, at);
                    const QString what = event.mid(space + 1);
                    if (what == "lost")
                        runner.OnBoardLost(at);
                    else if (what == "back")
                        runner.OnBoardBack(at);
                    else if (what == "stop")
                        runner.Stop(at);
                    else
                        runner.OnFrame(what.toLatin1().toStdString(), at,
                                       ReadValueFrame(what.toLatin1().constData()));
                    continue;
                }
            }
            QVERIFY(deadline);
            board.now = std::max(board.now, *deadline);
            runner.Advance(board.now);
        }
        QVERIFY(runner.Finished());
        QVERIFY(!runner.NextDeadline());
        // Nothing moves a finished run, Stop included.
        runner.Stop();
        runner.Advance(At(3600 * 1000));
        runner.OnFrame("#!1", At(3600 * 1000), 1);
        QCOMPARE(board.log, actions);
        QCOMPARE(Results(runner.Report()), results);
        QCOMPARE(told, int(runner.Report().cases.size()));
        for (const CaseResult& r : runner.Report().cases) {
            if (r.passed) continue;
            QCOMPARE(QString::fromStdString(r.came), came);
            QCOMPARE(QString::fromStdString(r.arrived), arrived);
            break;
        }
    }

    // The window's timer may fire late; the frames' arrival times decide, and a frame that came before
    // an action was sent does not answer it.
    void judgedByArrival() {
        RecordingActions board;
        PlanRunner runner(Read("case a\nwait 100ms\nexpect \"#A*\" within 50ms\npress AIS\n"
                               "expect \"#B\" within 50ms\nexpect \"#C\" within 50ms\n"),
                          board);
        runner.Start(t0);
        QCOMPARE(Ms(*runner.NextDeadline()), 100);
        QVERIFY(!runner.ExpectRunning());
        // The wait's end was not seen yet; the frame still falls in the expect's window after it.
        runner.OnFrame("#A1", At(140), std::nullopt);
        QCOMPARE(Ms(*runner.NextDeadline()), 140);
        QVERIFY(board.log.isEmpty());
        // A reply to the press could not arrive before the press went out, at 170.
        runner.OnFrame("#B", At(160), std::nullopt);
        board.now = At(170);
        runner.Advance(At(170));
        QCOMPARE(board.log, QStringList{"170 press AIS"});
        QVERIFY(runner.ExpectRunning());
        QCOMPARE(QString::fromStdString(runner.Where()),
                 "p.plan · case \"a\" · line 5: expect \"#B\" within 50ms");
        // Handed over late but stamped within the window.
        runner.OnFrame("#B", At(220), std::nullopt);
        // Stamped after the window: the next expect closes first.
        runner.Advance(At(400));
        runner.OnFrame("#C", At(271), std::nullopt);
        QVERIFY(runner.Finished());
        QCOMPARE(Results(runner.Report()), QStringList{"a FAIL 270 line 6: expect \"#C\" within 50ms"});

        // A loss told before the Advance that would close a window: the expect failed first, and the
        // next case, not yet begun when the board went, waits for it.
        PlanRunner lossAfterWindow(Read("case a\nexpect \"#A\" within 100ms\ncase b\nwait 1s\n"), board);
        lossAfterWindow.Start(t0);
        lossAfterWindow.OnBoardLost(At(150));
        QCOMPARE(Results(lossAfterWindow.Report()),
                 QStringList{"a FAIL 100 line 2: expect \"#A\" within 100ms"});
        QCOMPARE(QString::fromStdString(lossAfterWindow.Where()),
                 "p.plan · case \"b\" · waiting for the board");
        QCOMPARE(Ms(*lossAfterWindow.NextDeadline()), 10100);
    }

    // An action that cannot do what its step asks fails its case with the reason: a caption the window
    // lacks, a write the board took only part of. The next case runs.
    void actionThatFailsItsStep() {
        struct ShortWrite : RecordingActions {
            bool Press(const std::string& caption) override {
                RecordingActions::Press(caption);
                if (caption == "DIL0200")
                    throw PlanActionFailed("the board took 4 of 9 bytes within 1900 ms", At(1900));
                return caption != missing;
            }
        } board;
        board.missing = "AIS";
        PlanRunner runner(Read("case a\npress AIS\nwait 1s\ncase b\npress DIL0200\npress AIS\ncase c\n"
                               "press DOL02021\n"),
                          board);
        runner.Start(t0);
        while (!runner.Finished()) runner.Advance(*runner.NextDeadline());
        QCOMPARE(Results(runner.Report()),
                 (QStringList{"a FAIL 0 line 2: press AIS: the window has no such button",
                              "b FAIL 1900 line 5: press DIL0200: the board took 4 of 9 bytes within 1900 ms",
                              "c pass 0"}));
        QCOMPARE(board.log, (QStringList{"0 press AIS", "0 press DIL0200", "0 press DOL02021"}));
    }

    // A write that fails in an action reaches the caller; the run goes on from the next step.
    void actionThatThrows() {
        struct FailingPress : RecordingActions {
            bool Press(const std::string& caption) override {
                RecordingActions::Press(caption);
                if (caption == "AIS") throw std::runtime_error("write failed");
                return true;
            }
        } board;
        PlanRunner runner(Read("press AIS\npress DIL0200\n"), board);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runner.Start(t0));
        runner.Advance(t0);
        QCOMPARE(board.log, (QStringList{"0 press AIS", "0 press DIL0200"}));
        runner.Advance(t0);
        QVERIFY(runner.Finished());
    }

    // Each action ends the call, with the rest due at once: the caller's loop has its turn between any
    // two writes, whatever the plan, so a board that does not read cannot hold it for more than one.
    void actionsComeOneATurn() {
        RecordingActions board;
        PlanRunner runner(Read("loop 1000\npress AIS\nservo 3\nend\n"), board);
        runner.Start(t0);
        int turns = 1;
        while (!runner.Finished() && turns < 5000) {
            QCOMPARE(board.log.size(), turns);
            QVERIFY(*runner.NextDeadline() <= t0);
            runner.Advance(t0);
            ++turns;
        }
        QCOMPARE(board.log.size(), 2000);
    }

    // Steps that are no actions still come in bounded turns.
    void stepsWithoutActionsComeInTurns() {
        RecordingActions board;
        PlanRunner runner(Read("loop 1000\nwait 0ms\nend\npress AIS\n"), board);
        runner.Start(t0);
        int turns = 1;
        while (!runner.Finished() && turns < 5000) {
            runner.Advance(t0);
            ++turns;
        }
        QCOMPARE(board.log, QStringList{"0 press AIS"});
        QVERIFY(turns >= 1000 * 2 / PlanRunner::kStepsPerAdvance);
    }

    // A loop's expect matches on every pass (its pattern built once, kept for the case), and a long
    // step is named by its start and length, in the message as in Where().
    void longPatternInALoop() {
        RecordingActions board;
        const QString pattern = "#*" + QString("ab?d*").repeated(90);
        PlanRunner runner(Read("loop 3\nexpect \"" + pattern + "\" within 1s\nend\n"), board);
        runner.Start(t0);
        QString frame = "#";
        for (int i = 0; i < 90; ++i) frame += "abcd-";
        for (int pass = 0; pass < 2; ++pass) {
            runner.OnFrame(frame.toStdString(), At(pass * 10), std::nullopt);
            runner.Advance(At(pass * 10));
        }
        const QString where = QString::fromStdString(runner.Where());
        QVERIFY2(
            where.endsWith("… (" + QString::number(pattern.size() + QString("expect \"\" within 1s").size()) +
                           " characters)"),
            qPrintable(where));
        runner.Advance(At(1020));
        QVERIFY(runner.Finished());
        const QString message = QString::fromStdString(runner.Report().cases.at(0).message);
        QVERIFY2(message.startsWith("line 2: expect \"#*ab?d*") && message.size() < 200, qPrintable(message));
    }

    // A case named in a megabyte is named by its start and length in the title's text and its result,
    // which every FAIL line and report carries.
    void longCaseName() {
        RecordingActions board;
        const QString name = QString(1 << 20, QChar(0xE9));
        PlanRunner runner(Read("case " + name + "\nexpect \"#x\" within 10ms\n"), board);
        runner.Start(t0);
        const QString where = QString::fromStdString(runner.Where());
        QVERIFY2(where.size() < 300 && where.contains("… (1048576 characters)\" · line 2: expect"),
                 qPrintable(where.left(300)));
        runner.Advance(At(10));
        QVERIFY(runner.Finished());
        const QString result = QString::fromStdString(runner.Report().cases.at(0).name);
        QCOMPARE(result, name.left(result.indexOf(QChar(0x2026))) + "… (1048576 characters)");
        QVERIFY2(result.size() < 200, qPrintable(result));
    }
};

QTEST_APPLESS_MAIN(PlanRunnerTest)
#include "PlanRunnerTest.moc"
