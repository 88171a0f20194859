#include <QtTest>

#include "display/ValueFrame.h"

class ValueFrameTest : public QObject {
    Q_OBJECT
private slots:
    void reads_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("isValue");
        QTest::addColumn<int>("value");
        QTest::newRow("#!42") << QByteArray("#!42") << true << 42;
        QTest::newRow("#!1234") << QByteArray("#!1234") << true << 1234;
        QTest::newRow("#!-7") << QByteArray("#!-7") << true << -7;
        QTest::newRow("#!+5") << QByteArray("#!+5") << true << 5;
        QTest::newRow("#! 5") << QByteArray("#! 5") << true << 5;
        QTest::newRow("white space") << QByteArray("#!\t\n\v\f\r 9") << true << 9;
        QTest::newRow("#!12abc") << QByteArray("#!12abc") << true << 12;
        QTest::newRow("#! 42 mV") << QByteArray("#! 42 mV") << true << 42;
        QTest::newRow("#!007") << QByteArray("#!007") << true << 7;
        QTest::newRow("max") << QByteArray("#!2147483647") << true << 2147483647;
        QTest::newRow("min") << QByteArray("#!-2147483648") << true << int(-2147483648LL);
        QTest::newRow("max + 1") << QByteArray("#!2147483648") << false << 0;
        QTest::newRow("min - 1") << QByteArray("#!-2147483649") << false << 0;
        QTest::newRow("many digits") << QByteArray("#!" + QByteArray(500, '9')) << false << 0;
        QTest::newRow("#!") << QByteArray("#!") << false << 0;
        QTest::newRow("#") << QByteArray("#") << false << 0;
        QTest::newRow("#A5") << QByteArray("#A5") << false << 0;
        QTest::newRow("#x!5") << QByteArray("#x!5") << false << 0;
        QTest::newRow("#!x") << QByteArray("#!x") << false << 0;
        QTest::newRow("#!-") << QByteArray("#!-") << false << 0;
        QTest::newRow("#!+ 5") << QByteArray("#!+ 5") << false << 0;
        QTest::newRow("blanks only") << QByteArray("#!   ") << false << 0;
        QTest::newRow("no-break space is not white") << QByteArray(
                                                            "#!\xa0"
                                                            "5")
                                                     << false << 0;
    }
    void reads() {
        QFETCH(QByteArray, frame);
        QFETCH(bool, isValue);
        QFETCH(int, value);
        const std::optional<int32_t> read = ReadValueFrame(frame.constData());
        QCOMPARE(read.has_value(), isValue);
        if (isValue) QCOMPARE(*read, value);
    }

    void windowShiftsTowardTheOldEnd() {
        ValueWindow window;
        for (int i = 1; i <= 200; ++i) window.Push(i);
        QCOMPARE(window.Value(0), 1.0);
        QCOMPARE(window.Value(199), 200.0);
        window.Push(201);
        QCOMPARE(window.Value(0), 2.0);
        QCOMPARE(window.Value(198), 200.0);
        QCOMPARE(window.Value(199), 201.0);
    }
};

QTEST_APPLESS_MAIN(ValueFrameTest)
#include "ValueFrameTest.moc"
