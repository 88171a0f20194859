/*
 * Checks the text a recording and a value export are made of: ISO timestamps, CSV rows, the field
 * for sent frames and the two export layouts. Everything is compared as exact strings or bytes,
 * because the output is meant to be read back. The calendar breakdown is handed to the formatter
 * as a callback, so results do not depend on the machine's time zone, and the calls to it can be
 * counted.
 */
#include <QtTest>
#include <array>

#include "display/ValueExport.h"
#include "link/ControlPicture.h"
#include "link/RecordingFormat.h"

class RecordingFormatTest : public QObject {
    Q_OBJECT
private slots:
    void isoTime_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("millisecond");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTC") << 0 << 5 << "2026-03-04T05:06:07.005+00:00";
        // 5 * 3600 + 1800 = 19800 seconds, shown as +05:30. In the next row -13500 seconds must
        // become -03:45, so the sign is taken once for hours and minutes together.
        QTest::newRow("east, half hour") << 5 * 3600 + 1800 << 999 << "2026-03-04T05:06:07.999+05:30";
        QTest::newRow("west") << -(3 * 3600 + 2700) << 0 << "2026-03-04T05:06:07.000-03:45";
    }
    void isoTime() {
        QFETCH(int, offset);
        QFETCH(int, millisecond);
        QFETCH(QString, text);
        const LocalTime time{2026, 3, 4, 5, 6, 7, offset};
        QCOMPARE(QString::fromStdString(FormatIsoTime(time, millisecond)), text);
    }

    // The calendar is worked out once per second, and a moment before 1970 still rounds down.
    void formatterBreaksDownOncePerSecond() {
        QList<qint64> asked;
        // The callback notes each second it is asked for. Its double modulo keeps negative seconds
        // in 0..59: -1 gives 59.
        IsoTimeFormatter formatter([&](int64_t seconds) {
            asked.append(seconds);
            return LocalTime{2000, 1, 1, 0, 0, static_cast<int>(((seconds % 60) + 60) % 60), 0};
        });
        QCOMPARE(QString::fromStdString(formatter.Format(61'001)), "2000-01-01T00:00:01.001+00:00");
        QCOMPARE(QString::fromStdString(formatter.Format(61'999)), "2000-01-01T00:00:01.999+00:00");
        QCOMPARE(QString::fromStdString(formatter.Format(62'000)), "2000-01-01T00:00:02.000+00:00");
        // -1 ms is second -1 plus 999 ms. Division truncating toward zero would give second 0 and
        // a negative millisecond.
        QCOMPARE(QString::fromStdString(formatter.Format(-1)), "2000-01-01T00:00:59.999+00:00");
        QCOMPARE(asked, (QList<qint64>{61, 62, -1}));
    }

    void rows_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("hasValue");
        QTest::addColumn<QByteArray>("row");
        QTest::newRow("value") << QByteArray("#!-42") << true << QByteArray("T,17,#!-42,-42\n");
        QTest::newRow("no value") << QByteArray("#A") << false << QByteArray("T,17,#A,\n");
        QTest::newRow("comma") << QByteArray("#A,B") << false << QByteArray("T,17,\"#A,B\",\n");
        QTest::newRow("quote") << QByteArray("#\"x\"") << false << QByteArray("T,17,\"#\"\"x\"\"\",\n");
        QTest::newRow("LF") << QByteArray("#A\nB") << false << QByteArray("T,17,\"#A\nB\",\n");
        // The explicit lengths, 6 and 13, fix the byte counts. None of these bytes makes the field
        // quoted; comma, quote and LF do.
        QTest::newRow("control bytes kept")
            << QByteArray("#\x01\x1b\x7f\xff\t", 6) << false << QByteArray("T,17,#\x01\x1b\x7f\xff\t,\n", 13);
    }
    void rows() {
        QFETCH(QByteArray, frame);
        QFETCH(bool, hasValue);
        QFETCH(QByteArray, row);
        std::string out = "before\n";
        // The string already holds text, so the comparison also shows that a row is appended and
        // nothing before it is touched.
        AppendRecordingRow(out, "T", 17, std::string_view(frame.constData(), size_t(frame.size())),
                           hasValue ? std::optional<int32_t>(-42) : std::nullopt);
        QCOMPARE(QByteArray::fromStdString(out), "before\n" + row);
    }

    // A written frame's row: control characters as their pictures, so the field stays one line and
    // never starts with "#".
    void sentRowFrame() {
        QCOMPARE(QString::fromStdString(SentRowFrame("#DIL0200\r")), QString("sent: #DIL0200\u240D"));
        // The explicit length 5 keeps the NUL in the view; a plain literal would end at it.
        QCOMPARE(QString::fromStdString(SentRowFrame(std::string_view("#A\0\x7f\n", 5))),
                 QString("sent: #A\u2400\u2421\u240A"));
    }

    // What a sent row's field holds reads back as the bytes written, whatever they were.
    void sentRowReadsBack() {
        std::string all;
        for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
        // substr(6) skips the "sent: " prefix, which is not part of the written bytes.
        QCOMPARE(BytesFromShownUtf8(SentRowFrame(all).substr(6)), all);
        // A multi-byte character that is no control picture, and a stray 0xFF, come back
        // unchanged.
        QCOMPARE(BytesFromShownUtf8("\xe2\x82\xac\xff"), std::string("\xe2\x82\xac\xff"));
    }

    void valueExports() {
        struct {
            std::array<double, kValueWindowSize> y{};
            double Value(int k) const { return y[size_t(k)]; }
        } values;
        // The last value is the lowest 32-bit integer, which must be written in full digits
        // without an exponent.
        for (int k = 0; k < kValueWindowSize; ++k) values.y[size_t(k)] = k == 199 ? -2147483648.0 : k * 10;
        const std::string lines = ValuesAsLines(values);
        const std::string csv = ValuesAsCsv(values);
        QVERIFY(lines.starts_with("0\n10\n20\n"));
        QVERIFY(lines.ends_with("1970\n1980\n-2147483648\n"));
        QCOMPARE(std::count(lines.begin(), lines.end(), '\n'), 200);
        QVERIFY(csv.starts_with("index,value\n0,0\n1,10\n"));
        QVERIFY(csv.ends_with("198,1980\n199,-2147483648\n"));
        // 200 values and the header line.
        QCOMPARE(std::count(csv.begin(), csv.end(), '\n'), 201);
    }
};

QTEST_APPLESS_MAIN(RecordingFormatTest)
#include "RecordingFormatTest.moc"
