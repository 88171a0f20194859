#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>
#include <cstring>

#include "link/LastQuery.h"
#include "support/ConsoleFixture.h"
#include "support/ModalBoxes.h"

// On a real X server under a window manager (tests/CMakeLists.txt starts both): with no port open the
// repeat's ticks fail every 50 ms, each failure a modal box. The operator reads each box for a moment
// before closing it, and acts as X events, which a modal box blocks, as it blocks the operator's mouse.
class FailingRepeatTest : public QObject {
    Q_OBJECT
    static constexpr qint64 kReadingMs = 300;
    static constexpr int kHandOnItsWayMs = 200;

    QElapsedTimer m_clock;
    QList<qint64> m_opened;
    QList<qint64> m_closed;
    std::unique_ptr<ModalBoxes> m_boxes;

    static QString WindowId() { return "0x" + QString::number(Form1->Handle()->winId(), 16); }
    // The operator's next act, kHandOnItsWayMs after the `n`th box was closed.
    void AfterBox(int n, std::function<void()> act) {
        m_boxes->answerWhen = [this, n, act] {
            if (m_clock.elapsed() - m_opened.back() < kReadingMs) return false;
            m_closed.append(m_clock.elapsed());
            if (m_closed.size() == n) QTimer::singleShot(kHandOnItsWayMs, act);
            return true;
        };
    }
    // QTRY counts its turns, and a turn that meets a box lasts as long as the box: a deadline on the clock.
    static bool WaitFor(const std::function<bool()>& done, qint64 ms) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < ms) QTest::qWait(20);
        return done();
    }
    static void Run(const QString& program, const QStringList& arguments) {
        const int status = QProcess::execute(program, arguments);
        if (status != 0) qWarning("%s ended with %d", qPrintable(program), status);
    }

private slots:
    void initTestCase() {
        for (const char* tool : {"xdotool", "wmctrl"})
            QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
                     qPrintable(QString(tool) + " is missing (scripts/setup-debian.sh installs it)"));
    }
    void init() {
        CreateMainWindow();
        std::strcpy(LastQuery, "#AIS4004\r");
        m_opened.clear();
        m_closed.clear();
        m_boxes = std::make_unique<ModalBoxes>();
        m_boxes->onBox = [this](QWidget*) { m_opened.append(m_clock.elapsed()); };
        m_clock.start();
        Form1->lbedTime->SetText("50");
        QTest::mouseClick(Form1->btAutoRepeat->Handle(), Qt::LeftButton);
        QCOMPARE(Form1->btAutoRepeat->Caption(), std::string("AutoRepeat ON"));
    }
    void cleanup() {
        m_boxes.reset();
        DestroyMainWindow();
        std::memset(LastQuery, 0, sizeof LastQuery);
    }

    // The ticks go on failing and showing their boxes, a second apart at least; once switched off, none.
    void autoRepeatReachedBetweenTheBoxes() {
        AfterBox(2, [] {
            const QPoint button = Form1->btAutoRepeat->Handle()->geometry().center();
            Run("xdotool", {"mousemove", "--window", WindowId(), QString::number(button.x()),
                            QString::number(button.y()), "click", "1"});
        });
        QVERIFY2(WaitFor([] { return Form1->btAutoRepeat->Caption() == "AutoRepeat OFF"; }, 10000),
                 "AutoRepeat never reached");
        QCOMPARE(m_opened.size(), 2);
        QCOMPARE(m_boxes->Seen()[0].text, QString("WriteFile function failed (win error code: 9)"));
        QVERIFY2(m_opened[1] - m_closed[0] >= 900, qPrintable(QString::number(m_opened[1] - m_closed[0])));
        QTest::qWait(1500);
        QCOMPARE(m_opened.size(), 2);
        QVERIFY(!Form1->Timer1->Active());
    }

    void windowClosedBetweenTheBoxes() {
        AfterBox(1, [] { Run("wmctrl", {"-i", "-c", WindowId()}); });
        QVERIFY2(WaitFor([] { return !Form1->Handle()->isVisible(); }, 10000), "the window stayed open");
        QCOMPARE(m_opened.size(), 1);
    }
};

TOLVANE_GUI_TEST_MAIN(FailingRepeatTest)
#include "FailingRepeatTest.moc"
