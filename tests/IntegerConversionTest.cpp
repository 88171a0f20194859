/*
 * Pins down which texts count as a 32-bit integer, in decimal and in hexadecimal. One table feeds
 * both readings, the one that returns false and the one that raises EConvertError, so the two
 * cannot drift apart unnoticed. A row marks refusal with a value that no 32-bit result can equal.
 */
#include <QtTest>

#include "link/IntegerConversion.h"
#include "platform/eventloop/Exception.h"

class IntegerConversionTest : public QObject {
    Q_OBJECT
private slots:
    void converts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");  // out of int32 range: must fail
        // 2 to the power of 40 lies far outside the 32-bit range, so it cannot be confused with a
        // row's real result.
        const qint64 fails = qint64(1) << 40;
        QTest::newRow("decimal") << "800" << qint64(800);
        QTest::newRow("leading spaces") << "   250" << qint64(250);
        // Spaces are skipped in front only; one behind the digits spoils the text.
        QTest::newRow("trailing space") << "250 " << fails;
        QTest::newRow("leading tab") << "\t250" << fails;
        QTest::newRow("plus") << "+5" << qint64(5);
        QTest::newRow("minus") << "-1" << qint64(-1);
        // F is 15 and A is 10, so FA is 15 * 16 + 10 = 250. The four rows after this spell the
        // same number with the other prefixes and in mixed case.
        QTest::newRow("dollar hex") << "$FA" << qint64(250);
        QTest::newRow("x hex") << "xfa" << qint64(250);
        QTest::newRow("X hex") << "XFA" << qint64(250);
        QTest::newRow("0x hex") << "0xFA" << qint64(250);
        QTest::newRow("0X hex") << "0XfA" << qint64(250);
        // The sign stands before the prefix, and the digits are still hexadecimal: 10 means 16.
        QTest::newRow("negative hex") << "-$10" << qint64(-16);
        QTest::newRow("spaces then sign") << "  -20" << qint64(-20);
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("leading zeros") << "0007" << qint64(7);
        QTest::newRow("max") << "2147483647" << qint64(2147483647);
        // The lower limit reaches one further than the upper, so a reader that builds the positive
        // number first must not overflow at 2147483648.
        QTest::newRow("min") << "-2147483648" << qint64(-2147483648LL);
        QTest::newRow("max + 1") << "2147483648" << fails;
        QTest::newRow("min - 1") << "-2147483649" << fails;
        QTest::newRow("hex max") << "$7FFFFFFF" << qint64(2147483647);
        // This is 2147483648, one past the maximum; it is refused and does not wrap round to a
        // negative number.
        QTest::newRow("hex beyond") << "$80000000" << fails;
        QTest::newRow("huge") << "99999999999999999999999" << fails;
        QTest::newRow("empty") << "" << fails;
        QTest::newRow("spaces only") << "   " << fails;
        QTest::newRow("sign only") << "-" << fails;
        QTest::newRow("prefix only") << "$" << fails;
        QTest::newRow("0x only") << "0x" << fails;
        QTest::newRow("letters") << "abc" << fails;
        // Letters count as digits only after a prefix.
        QTest::newRow("hex digit without prefix") << "FA" << fails;
        QTest::newRow("thousands separator") << "1,000" << fails;
        QTest::newRow("sign after space after sign") << "- 5" << fails;
        QTest::newRow("double sign") << "+-5" << fails;
    }
    void converts() {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        const std::string input = text.toStdString();
        // The quiet reading agrees, and leaves the target alone on refusal.
        int32_t quiet = 7;
        QCOMPARE(TryStrToInt(input, quiet), value != qint64(1) << 40);
        // A refused text must leave the 7 from above in place, so callers can keep a default in
        // the variable.
        QCOMPARE(qint64(quiet), value == qint64(1) << 40 ? 7 : value);
        if (value == qint64(1) << 40) {
            try {
                StrToInt(input);
                // Reached only when StrToInt returns normally; it ends the test as failed.
                QFAIL("no error raised");
            } catch (const EConvertError& error) {
                // The message quotes the text exactly as given, spaces included: "250 " appears as
                // '250 ' with its trailing space.
                QCOMPARE(QString::fromStdString(error.Message()),
                         "'" + text + "' is not a valid integer value");
            }
        } else {
            QCOMPARE(qint64(StrToInt(input)), value);
        }
    }
};

// No application object is created, as the conversions need neither an event loop nor widgets.
QTEST_APPLESS_MAIN(IntegerConversionTest)
#include "IntegerConversionTest.moc"
