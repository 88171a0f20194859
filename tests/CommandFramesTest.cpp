/*
 * Checks the servo and PWM frame builders as plain functions, with no window or serial line
 * involved. The servo rule is tested as a number at each position from 0 to 180, then whole frames
 * are compared for selected positions and percentages. Qt Test runs servoCommand() and
 * pwmCommand() once for each row of the matching _data() slot.
 */
#include <QtTest>

#include "link/CommandFrames.h"

class CommandFramesTest : public QObject {
    Q_OBJECT
private slots:
    void servoValueFollowsTheIntegerRuleAtEveryPosition() {
        int belowRound = 0;
        for (int p = 0; p <= 180; ++p) {
            // Integer division gives the steps: 9 is (900 + 4499) / 9 = 599 and 10 is 5499 / 9 =
            // 611. At 0 the formula would give 499, so 0 has its own value.
            const int expected = p == 0 ? 500 : (100 * p + 4499) / 9;
            QCOMPARE(ServoValue(p), expected);
            // The board's table: multiples of 9 fall one below the exact value 500 + 100p/9.
            if (p > 0 && p % 9 == 0) {
                QCOMPARE(ServoValue(p), 500 + 100 * p / 9 - 1);
                ++belowRound;
            }
        }
        QCOMPARE(belowRound, 20);
    }

    void servoCommand_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<QByteArray>("frame");
        // The servo value stands in upper-case hex: position 0 is 500, written 1F4.
        QTest::newRow("0") << 0 << QByteArray("#DOF2001F42710\r");
        QTest::newRow("1") << 1 << QByteArray("#DOF2001FF2710\r");
        QTest::newRow("8") << 8 << QByteArray("#DOF20024C2710\r");
        QTest::newRow("9 gives 599") << 9 << QByteArray("#DOF2002572710\r");
        QTest::newRow("10") << 10 << QByteArray("#DOF2002632710\r");
        QTest::newRow("45 gives 999") << 45 << QByteArray("#DOF2003E72710\r");
        QTest::newRow("90 gives 1499") << 90 << QByteArray("#DOF2005DB2710\r");
        QTest::newRow("100") << 100 << QByteArray("#DOF20064B2710\r");
        QTest::newRow("179") << 179 << QByteArray("#DOF2009B82710\r");
        QTest::newRow("180 gives 2499") << 180 << QByteArray("#DOF2009C32710\r");
    }
    void servoCommand() {
        QFETCH(int, position);
        QFETCH(QByteArray, frame);
        QCOMPARE(QByteArray::fromStdString(ServoCommand(position)), frame);
    }

    void pwmCommand_data() {
        QTest::addColumn<int>("percent");
        QTest::addColumn<QByteArray>("frame");
        // The percentage is sent times ten in four decimal digits, so 1 becomes 0010.
        QTest::newRow("0") << 0 << QByteArray("#PWM300000\r");
        QTest::newRow("1") << 1 << QByteArray("#PWM300010\r");
        QTest::newRow("50") << 50 << QByteArray("#PWM300500\r");
        QTest::newRow("100") << 100 << QByteArray("#PWM301000\r");
    }
    void pwmCommand() {
        QFETCH(int, percent);
        QFETCH(QByteArray, frame);
        QCOMPARE(QByteArray::fromStdString(PwmCommand(percent)), frame);
    }
};

QTEST_APPLESS_MAIN(CommandFramesTest)
#include "CommandFramesTest.moc"
