/*
 * Checks the simulated board's side of the serial protocol: commands run from '#' to a carriage
 * return, and replies end in CR LF. Most tests feed bytes to receive, which keeps an unfinished
 * frame between calls and returns the replies of the frames closed so far; the others hand one
 * command to replyTo, without its carriage return. The time is passed in as a number, so the
 * readings can be followed over many seconds without waiting. Fixed seeds make the random input
 * and the chosen readings repeatable.
 */
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <random>

#include "boardsim/BoardProtocol.h"

using tolvane::boardsim::BoardProtocol;

namespace {

// Takes the length from the array type, so a literal with a zero byte inside is kept whole;
// building it from a plain pointer would stop at that byte.
template <std::size_t N>
QByteArray raw(const char (&text)[N]) {
    // N counts the terminating zero, which is not part of the frame.
    return QByteArray(text, N - 1);
}

QByteArray joined(const std::vector<std::string>& replies) {
    QByteArray all;
    for (const std::string& reply : replies) {
        all += QByteArray::fromStdString(reply);
    }
    return all;
}

// Value of "#!<digits>" or -1: checked here independently of the protocol's own helper.
int valueOf(const QByteArray& frame) {
    static const QRegularExpression valueFrame(QStringLiteral("^#!(\\d+)$"));
    const auto match = valueFrame.match(QString::fromLatin1(frame));
    // A matched value is never negative, so -1 is free to mean that the frame is not a value
    // frame.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// replyTo returns a bare reply without CR LF, which is why valueOf can match it up to the end.
int queryValue(BoardProtocol& protocol, const char* command, double now) {
    return valueOf(QByteArray::fromStdString(protocol.replyTo(command, now)));
}

}  // namespace

class BoardProtocolTest : public QObject {
    Q_OBJECT

private slots:
    void repliesToCommands_data();
    void repliesToCommands();
    void digitalInputFollowsLastOutput();
    void framing_data();
    void framing();
    void endlessFrameStaysBounded();
    void randomBytesGetWellFormedReplies();
    void readingsVarySlowlyWithinRange();
    void readingsAreReproducibleFromSeed();
};

void BoardProtocolTest::repliesToCommands_data() {
    QTest::addColumn<QByteArray>("command");
    // Empty: a value frame within [low, high] is expected instead of a fixed text.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");

    QTest::newRow("DOL on") << raw("#DOL02021\r") << raw("#DOL 0202=1 OK") << 0 << 0;
    QTest::newRow("DOL off") << raw("#DOL02020\r") << raw("#DOL 0202=0 OK") << 0 << 0;
    // Low and high are both 0, so the input must read exactly 0 as long as no output was set.
    QTest::newRow("DIL before any output") << raw("#DIL0200\r") << QByteArray() << 0 << 0;
    // After the fixed "20" come two numbers of four hex digits: 2000 is 8192 and 1000 is 4096. In
    // the next row 05DB is 1499 and 2710 is 10000.
    QTest::newRow("DOF fixed") << raw("#DOF2020001000\r") << raw("#DOF servo=8192 period=4096 OK") << 0 << 0;
    QTest::newRow("DOF servo 1499") << raw("#DOF2005DB2710\r") << raw("#DOF servo=1499 period=10000 OK") << 0
                                    << 0;
    QTest::newRow("DOF servo 500") << raw("#DOF2001F42710\r") << raw("#DOF servo=500 period=10000 OK") << 0
                                   << 0;
    QTest::newRow("DOF servo 2499") << raw("#DOF2009C32710\r") << raw("#DOF servo=2499 period=10000 OK") << 0
                                    << 0;
    QTest::newRow("DIF") << raw("#DIF10\r") << QByteArray() << 990 << 1010;
    QTest::newRow("AIS") << raw("#AIS4004\r") << QByteArray() << 0 << 4095;
    QTest::newRow("PWM 0") << raw("#PWM300000\r") << raw("#PWM duty=0% OK") << 0 << 0;
    // Between the fixed "30" and the closing "0" stand three decimal digits of duty: 050 gives 50
    // %. The malformed rows below break each of these parts in turn.
    QTest::newRow("PWM 50") << raw("#PWM300500\r") << raw("#PWM duty=50% OK") << 0 << 0;
    QTest::newRow("PWM 100") << raw("#PWM301000\r") << raw("#PWM duty=100% OK") << 0 << 0;

    QTest::newRow("unknown") << raw("#DOX1\r") << raw("#ERR unknown command DOX1") << 0 << 0;
    QTest::newRow("lower-case mnemonic")
        << raw("#dol02021\r") << raw("#ERR unknown command dol02021") << 0 << 0;
    QTest::newRow("short mnemonic") << raw("#DO\r") << raw("#ERR unknown command DO") << 0 << 0;
    QTest::newRow("empty") << raw("#\r") << raw("#ERR empty command") << 0 << 0;
    QTest::newRow("PWM letters") << raw("#PWM30abc0\r") << raw("#ERR malformed PWM30abc0") << 0 << 0;
    QTest::newRow("PWM above 100") << raw("#PWM301010\r") << raw("#ERR malformed PWM301010") << 0 << 0;
    QTest::newRow("PWM one digit short") << raw("#PWM30500\r") << raw("#ERR malformed PWM30500") << 0 << 0;
    QTest::newRow("PWM bad trailer") << raw("#PWM300501\r") << raw("#ERR malformed PWM300501") << 0 << 0;
    QTest::newRow("DOL level 2") << raw("#DOL02022\r") << raw("#ERR malformed DOL02022") << 0 << 0;
    QTest::newRow("DOF lower-case hex")
        << raw("#DOF2005db2710\r") << raw("#ERR malformed DOF2005db2710") << 0 << 0;
    QTest::newRow("DOF wrong prefix")
        << raw("#DOF3005DB2710\r") << raw("#ERR malformed DOF3005DB2710") << 0 << 0;
    QTest::newRow("DOF short") << raw("#DOF2005DB271\r") << raw("#ERR malformed DOF2005DB271") << 0 << 0;
    QTest::newRow("DIL extra digit") << raw("#DIL02000\r") << raw("#ERR malformed DIL02000") << 0 << 0;
    QTest::newRow("AIS without channel") << raw("#AIS\r") << raw("#ERR malformed AIS") << 0 << 0;
    QTest::newRow("DIF letters") << raw("#DIFxx\r") << raw("#ERR malformed DIFxx") << 0 << 0;
    // The line feed neither closes the frame nor is dropped: it makes the command malformed and is
    // echoed as '?', so a reply stays on one line.
    QTest::newRow("LF inside frame") << raw("#DOL0202\n1\r") << raw("#ERR malformed DOL0202?1") << 0 << 0;
    // Four bytes outside printable ASCII, the zero byte among them, become four question marks.
    QTest::newRow("non-printable echo")
        << raw("#DOX\x01\x7f\xff\0\r") << raw("#ERR unknown command DOX????") << 0 << 0;
    // The echo keeps the first 21 characters, here up to 'h', and then adds three dots.
    QTest::newRow("long echo capped") << raw("#XYZ0123456789abcdefghijklmnopq\r")
                                      << raw("#ERR unknown command XYZ0123456789abcdefgh...") << 0 << 0;
}

void BoardProtocolTest::repliesToCommands() {
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(int, low);
    QFETCH(int, high);

    // A new board for each row, so no earlier DOL command can change what the DIL row reads.
    BoardProtocol protocol(42);
    const auto replies = protocol.receive(command.toStdString(), 3.5);
    QCOMPARE(replies.size(), std::size_t{1});
    const QByteArray frame = QByteArray::fromStdString(replies.front());
    QVERIFY2(frame.endsWith("\r\n"), frame.constData());
    const QByteArray body = frame.chopped(2);
    // The last '#' at position 0 means that the body starts with one and has no second, which a
    // receiver could take for the start of another frame.
    QVERIFY2(!body.contains('\r') && !body.contains('\n') && body.lastIndexOf('#') == 0, body.constData());

    if (reply.isEmpty()) {
        const int value = valueOf(body);
        // This also rejects a body that is no value frame, since valueOf then gives -1 and every
        // low is at least 0.
        QVERIFY2(value >= low && value <= high, body.constData());
    } else {
        QCOMPARE(body, reply);
        // The console tells acknowledgements from readings by the second character.
        QVERIFY(body.at(1) != '!');
    }
}

void BoardProtocolTest::digitalInputFollowsLastOutput() {
    BoardProtocol protocol;
    QCOMPARE(queryValue(protocol, "#DIL0200", 0), 0);
    protocol.replyTo("#DOL02021", 0);
    QCOMPARE(queryValue(protocol, "#DIL0200", 0), 1);
    // Level 2 is malformed: it must leave the output as it was, so the input still reads 1.
    protocol.replyTo("#DOL02022", 0);
    QCOMPARE(queryValue(protocol, "#DIL0200", 0), 1);
    protocol.replyTo("#DOL02020", 0);
    QCOMPARE(queryValue(protocol, "#DIL0200", 0), 0);
}

void BoardProtocolTest::framing_data() {
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QByteArray>("replies");

    const QByteArray dolOn = "#DOL 0202=1 OK\r\n";
    const QByteArray pwm50 = "#PWM duty=50% OK\r\n";
    // The same echo limit of 21 characters applies to a command rejected for its length.
    const QByteArray overlongError = "#ERR overlong command " + QByteArray(21, 'A') + "...\r\n";

    QByteArrayList byteByByte;
    for (const char c : QByteArray("#DOL02021\r")) {
        byteByByte.append(QByteArray(1, c));
    }

    QTest::newRow("split across chunks") << QByteArrayList{"#PW", "M3005", "00", "\r"} << pwm50;
    QTest::newRow("byte by byte") << byteByByte << dolOn;
    // Bytes before a '#' are skipped, and "garbage" with its carriage return gets no reply because
    // no frame was open.
    QTest::newRow("junk and LF around")
        << QByteArrayList{raw("\n\r\0xx #DOL02021\r\n\n"), "garbage\r#PWM300500\r\n"} << dolOn + pwm50;
    QTest::newRow("two in one chunk") << QByteArrayList{"#DOL02021\r#PWM300500\r"} << dolOn + pwm50;
    // A second '#' drops the unfinished "#DOL02" without an error reply and starts a new frame.
    QTest::newRow("truncated command resynchronises") << QByteArrayList{"#DOL02#PWM300500\r"} << pwm50;
    QTest::newRow("stray CRs") << QByteArrayList{"\r\r", "\r"} << QByteArray();
    QTest::newRow("not yet closed") << QByteArrayList{"#DOL02021"} << QByteArray();
    QTest::newRow("overlong then valid")
        << QByteArrayList{"#" + QByteArray(200, 'A') + "\r#DOL02021\r"} << overlongError + dolOn;
    // The first chunk brings only 20 of the 21 echoed characters, so the echo has to be put
    // together across chunks.
    QTest::newRow("overlong across chunks")
        << QByteArrayList{"#" + QByteArray(20, 'A'), QByteArray(40, 'A'), "AA\r#PWM300500\r"}
        << overlongError + pwm50;
    QTest::newRow("longest valid command")
        << QByteArrayList{"#DOF2005DB2710\r"} << QByteArray("#DOF servo=1499 period=10000 OK\r\n");
}

void BoardProtocolTest::framing() {
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArray, replies);

    // One board takes all chunks of a row, because what is under test is the state it keeps
    // between calls.
    BoardProtocol protocol;
    QByteArray received;
    for (const QByteArray& chunk : chunks) {
        received += joined(protocol.receive(chunk.toStdString(), 0));
    }
    QCOMPARE(received, replies);
}

void BoardProtocolTest::endlessFrameStaysBounded() {
    BoardProtocol protocol;
    // Opens a frame that the flood never closes; without it the bytes would be skipped as junk
    // outside a frame.
    QByteArray received = joined(protocol.receive("#", 0));
    const std::string flood(4096, 'Z');
    for (int i = 0; i < 256; ++i) {
        received += joined(protocol.receive(flood, 0));
        // Checked after each block of 4096 bytes, so the bound must hold during the flood and not
        // only at its end.
        QVERIFY(protocol.bufferedSize() <= 64);
    }
    // One rejection for the whole megabyte, then the board is usable again.
    received += joined(protocol.receive("\r#PWM300500\r", 0));
    QCOMPARE(received, "#ERR overlong command " + QByteArray(21, 'Z') + "...\r\n#PWM duty=50% OK\r\n");
}

void BoardProtocolTest::randomBytesGetWellFormedReplies() {
    // Biased towards the bytes that matter to framing, so frames of every length occur.
    const QByteArray alphabet = raw("##\r\r\n\0!DOLIAFSPWM0123456789ABCDEFabc\x01\x7f\x80\xff ");
    // The standard fixes the sequence of mt19937 for a given seed, so a failing round comes back
    // on the next run.
    std::mt19937 random(99);
    BoardProtocol protocol(5);
    int replies = 0;
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 199, so empty chunks occur and frames are cut at arbitrary places.
        std::string chunk(random() % 200, '\0');
        for (char& c : chunk) {
            c = alphabet.at(qsizetype(random() % std::uint32_t(alphabet.size())));
        }
        for (const std::string& reply : protocol.receive(chunk, round * 0.01)) {
            const QByteArray frame = QByteArray::fromStdString(reply);
            QVERIFY2(frame.startsWith('#') && frame.endsWith("\r\n") && frame.size() <= 64,
                     frame.constData());
            const QByteArray body = frame.chopped(2);
            // The leading '#' is skipped here, as any further one counts as an error.
            for (const char c : body.mid(1)) {
                // Bytes from 0x80 up fail on either kind of char: signed, they are negative and
                // below 0x20; unsigned, they are above 0x7f.
                QVERIFY2(c >= 0x20 && c < 0x7f && c != '#', body.toHex().constData());
            }
            QVERIFY2(body.at(1) != '!' || valueOf(body) >= 0, body.constData());
            ++replies;
        }
        QVERIFY(protocol.bufferedSize() <= 64);
    }
    // Without this the test would also pass if hardly a frame were answered and the checks above
    // rarely ran.
    QVERIFY(replies > 1000);
}

void BoardProtocolTest::readingsVarySlowlyWithinRange() {
    BoardProtocol protocol(3);
    // Both start at the opposite end of the range, so the first reading in the loop replaces them.
    int lowest = 4095;
    int highest = 0;
    int previous = queryValue(protocol, "#AIS4004", 0);
    for (double t = 0.01; t < 16.0; t += 0.01) {
        const int value = queryValue(protocol, "#AIS4004", t);
        QVERIFY2(value >= 0 && value <= 4095, QByteArray::number(value).constData());
        // Steps of 0.01 s must change the reading by less than 100, while the whole 16 s must span
        // more than 2000: a slow drift, neither noise nor a constant.
        QVERIFY2(std::abs(value - previous) < 100, QByteArray::number(t).constData());
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
        previous = value;
    }
    QVERIFY2(highest - lowest > 2000, QByteArray::number(highest - lowest).constData());

    QSet<int> frequencies;
    // 60 readings, half a second apart; more than three different ones show that the frequency
    // moves too.
    for (double t = 0; t < 30.0; t += 0.5) {
        frequencies.insert(queryValue(protocol, "#DIF10", t));
    }
    QVERIFY(frequencies.size() > 3);
}

void BoardProtocolTest::readingsAreReproducibleFromSeed() {
    // The time stands still at 1.0 and each call builds a new board, so two samples can differ
    // only through the seed.
    const auto sample = [](std::uint64_t seed) {
        BoardProtocol protocol(seed);
        QList<int> values;
        for (int i = 0; i < 50; ++i) {
            values.append(queryValue(protocol, "#AIS4004", 1.0));
            values.append(queryValue(protocol, "#DIF10", 1.0));
        }
        return values;
    };
    QCOMPARE(sample(7), sample(7));
    QVERIFY(sample(7) != sample(8));
}

QTEST_GUILESS_MAIN(BoardProtocolTest)
#include "BoardProtocolTest.moc"
