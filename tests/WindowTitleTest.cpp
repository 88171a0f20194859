/*
 * Checks the text that WindowTitle builds from a program name and a WindowState. The rows of
 * states_data combine recording, waiting for the board and a running plan, and states turns each
 * row into a WindowState before comparing. The parts that apply follow the name in a fixed order,
 * joined by dashes. The opening of a network port has a test of its own, since the table has no
 * column for it.
 */
#include <QtTest>

#include "display/WindowTitle.h"

class WindowTitleTest : public QObject {
    Q_OBJECT
private slots:
    void states_data() {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("title");
        // With no part to show, the name stands alone, without a trailing dash.
        QTest::newRow("nothing going on") << false << false << ""
                                          << ""
                                          << "Tolvane test";
        QTest::newRow("recording") << true << false << ""
                                   << ""
                                   << "Tolvane test — recording";
        QTest::newRow("waiting") << false << true << ""
                                 << ""
                                 << "Tolvane test — waiting for the board on COM1 since 09:05:07";
        QTest::newRow("recording while waiting")
            << true << true << ""
            << ""
            << "Tolvane test — recording — waiting for the board on COM1 since 09:05:07";
        // The reason belongs to the waiting part and follows the time in parentheses; when it is
        // empty, the parentheses go too.
        QTest::newRow("the board there but taken")
            << false << true << "in use by another program"
            << ""
            << "Tolvane test — waiting for the board on COM1 since 09:05:07 (in use by another program)";
        QTest::newRow("recording, the board there but taken")
            << true << true << "in use by another program"
            << ""
            << "Tolvane test — recording — waiting for the board on COM1 since 09:05:07 (in use by another "
               "program)";
        // The plan text is taken over unchanged, quotes and middle dots included, and comes last.
        QTest::newRow("a plan running while waiting")
            << false << true << ""
            << "plan board-sim · case \"outputs\" · line 4: press DOL02021"
            << "Tolvane test — waiting for the board on COM1 since 09:05:07 — plan board-sim · case "
               "\"outputs\" · line 4: press DOL02021";
    }
    void states() {
        QFETCH(bool, recording);
        QFETCH(bool, waiting);
        QFETCH(QString, reason);
        QFETCH(QString, plan);
        QFETCH(QString, title);
        WindowState state;
        state.recording = recording;
        // Both directions convert through UTF-8, so the dashes and dots outside ASCII survive the
        // trip through std::string.
        state.plan = plan.toStdString();
        LocalTime since;
        // One-digit parts are chosen on purpose: 9, 5 and 7 must come out padded as 09:05:07.
        since.hour = 9;
        since.minute = 5;
        since.second = 7;
        // wait is filled only for waiting rows; the others leave it as constructed and expect no
        // waiting part.
        if (waiting) state.wait = BoardWait{"COM1", since, reason.toStdString()};
        QCOMPARE(QString::fromStdString(WindowTitle("Tolvane test", state)), title);
    }
    // While a network port is being reached, commands are held for it: the title says so.
    void opening() {
        WindowState state;
        state.recording = true;
        state.opening = "RACK3";
        QCOMPARE(QString::fromStdString(WindowTitle("Tolvane test", state)),
                 QString("Tolvane test — recording — opening RACK3…"));
    }
};

QTEST_APPLESS_MAIN(WindowTitleTest)
#include "WindowTitleTest.moc"
