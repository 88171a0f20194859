/*
 * Checks how a value frame, "#!" followed by a decimal number, is read, and how a new value enters
 * the 200-value window. The rows of reads_data go one at a time through reads, which expects
 * ReadValueFrame to return an empty optional when a frame holds no usable number. The shift test
 * has no rows: it hands ShiftIn a small list of its own and reads the places back.
 */
#include <QtTest>

#include <vector>

#include "link/ValueFrame.h"

namespace {
// The chart's value list as ShiftIn sees it; an index outside the 200 values throws.
class ValueList {
public:
    // The cast turns a negative index into a huge unsigned one, so at() throws for -1 just as it
    // does for 200.
    double Value(int index) const { return m_values.at(static_cast<size_t>(index)); }
    void SetValue(int index, double value) { m_values.at(static_cast<size_t>(index)) = value; }

private:
    // Parentheses make a vector of kValueWindowSize zeros; braces would make a vector with that
    // number as its single element.
    std::vector<double> m_values = std::vector<double>(kValueWindowSize);
};
}  // namespace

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
        // Blanks between "#!" and the number are skipped, but a blank between the sign and the
        // digits, as in "#!+ 5" below, leaves no number.
        QTest::newRow("#! 5") << QByteArray("#! 5") << true << 5;
        QTest::newRow("white space") << QByteArray("#!\t\n\v\f\r 9") << true << 9;
        QTest::newRow("#!12abc") << QByteArray("#!12abc") << true << 12;
        QTest::newRow("#! 42 mV") << QByteArray("#! 42 mV") << true << 42;
        QTest::newRow("#!007") << QByteArray("#!007") << true << 7;
        QTest::newRow("max") << QByteArray("#!2147483647") << true << 2147483647;
        // 2147483648 does not fit an int and the minus is applied only afterwards, hence the long
        // long literal and the cast.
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
        // The literal is split because a hex escape takes every hex digit that follows: "\xa05"
        // would be read as one oversized character.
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
        // Rejected rows carry 0 only to fill the column; dereferencing the empty optional would be
        // undefined.
        if (isValue) QCOMPARE(*read, value);
    }

    // Each value moves one place toward index 0, the oldest drops out, the newest lands at 199.
    void shiftInMovesTheWindowByOne() {
        ValueList window;
        // Place k starts with k + 1, so after 201 comes in each place must hold k + 2, up to 201
        // at index 199.
        for (int k = 0; k < kValueWindowSize; ++k) window.SetValue(k, k + 1);
        ShiftIn(window, 201);
        for (int k = 0; k < kValueWindowSize; ++k) QCOMPARE(window.Value(k), double(k + 2));
        ShiftIn(window, -7);
        QCOMPARE(window.Value(0), 3.0);
        QCOMPARE(window.Value(198), 201.0);
        QCOMPARE(window.Value(199), -7.0);
    }
};

QTEST_APPLESS_MAIN(ValueFrameTest)
#include "ValueFrameTest.moc"
