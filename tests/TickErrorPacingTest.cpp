#include <QtTest>

#include "display/TickErrorPacing.h"

// Runs a script of steps against the pacing, each a letter and a time in ms:
//   cT   an error box was closed at T      o / x  a box opens / closes (no time)
//   fT:V a tick failed at T, verdict V: S show, H hold, D drop
//   dT:V the held failure's time came at T: S shown, W wait on (then =T2: the new due time)
//   s    the repeat was switched off
class TickErrorPacingTest : public QObject {
    Q_OBJECT
private slots:
    void script_data() {
        QTest::addColumn<QString>("steps");
        QTest::newRow("no box yet: shown at once") << "f0:S f50:S";
        QTest::newRow("under an open box: to the display, which counts it") << "c0 o f50:S f100:S";
        QTest::newRow("within the second after a close: held to its end, once")
            << "c0 f50:H=1000 f100:D f999:D d1000:S";
        QTest::newRow("a second after the close: shown") << "c0 f1000:S";
        QTest::newRow("the released box's own close starts the next second")
            << "c0 f50:H=1000 d1000:S c1400 f1450:H=2400 d2400:S";
        QTest::newRow("another box closed meanwhile: the wait runs from that one")
            << "c0 f50:H=1000 c600 d1000:W=1600 d1600:S";
        QTest::newRow("a box open when the time comes: to the display") << "c0 f50:H=1000 o d1000:S";
        QTest::newRow("switched off: the held failure is dropped, later ones paced anew")
            << "c0 f50:H=1000 s d1000:W f250:H=1000";
    }
    void script() {
        QFETCH(QString, steps);
        TickErrorPacing pacing;
        std::optional<int64_t> closed;
        bool open = false;
        for (const QString& step : steps.split(' ')) {
            const QChar kind = step[0];
            const QStringList parts = step.mid(1).split(':');
            const int64_t at = parts[0].toLongLong();
            const QString expect = parts.size() > 1 ? parts[1] : QString();
            const QString verdict = expect.section('=', 0, 0);
            const QString due = expect.section('=', 1);
            if (kind == 'c') {
                closed = at;
                open = false;
            } else if (kind == 'o') {
                open = true;
            } else if (kind == 's') {
                pacing.Stopped();
            } else if (kind == 'f') {
                const auto got = pacing.Failed(at, open, closed);
                const QString name = got == TickErrorPacing::Verdict::Show   ? "S"
                                     : got == TickErrorPacing::Verdict::Hold ? "H"
                                                                             : "D";
                QVERIFY2(name == verdict, qPrintable(step + " gave " + name));
            } else if (kind == 'd') {
                QVERIFY2(pacing.Due(at, open, closed) == (verdict == "S"), qPrintable(step));
            }
            if (!due.isEmpty()) {
                QVERIFY2(pacing.Holding(), qPrintable(step));
                QCOMPARE(pacing.DueMs(), due.toLongLong());
            }
        }
    }
};

QTEST_APPLESS_MAIN(TickErrorPacingTest)
#include "TickErrorPacingTest.moc"
