/*
 * Checks the generated board stream from both sides: its exact bytes where they are predictable,
 * and what HostFrameReader recovers from it where soak content makes them vary. Generator, junk
 * and read sizes all run from fixed seeds, so a failure repeats on the next run.
 */
#include <QTest>
#include <algorithm>

#include "HostFrameReader.h"
#include "boardsim/SimRandom.h"
#include "boardsim/StreamGenerator.h"

using tolvane::boardsim::SimRandom;
using tolvane::boardsim::StreamGenerator;
using tolvane::boardsim::StreamOptions;

class StreamGeneratorTest : public QObject {
    Q_OBJECT

private slots:
    void receiverSeesEveryFrameInOrder_data();
    void receiverSeesEveryFrameInOrder();
    void junkNeverOpensOrClosesFrames();
    void wideFramesCarryTheirNumberThenFiller();
};

// Qt Test pairs this with the test by its _data suffix and runs that test once per row. A plain
// frame is "#!" plus four digits plus CR, 7 bytes, so 9001 frames take 63007; CR LF adds one byte
// to each.
void StreamGeneratorTest::receiverSeesEveryFrameInOrder_data() {
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<unsigned>("soakPercent");
    QTest::addColumn<int>("frames");
    // Exact stream size in bytes, or -1 where soak content makes it vary.
    QTest::addColumn<qsizetype>("size");

    // 9001 frames cover the wrap from 9999 back to 1000.
    QTest::newRow("CR") << false << 0u << 9001 << qsizetype{9001 * 7};
    QTest::newRow("CR LF") << true << 0u << 9001 << qsizetype{9001 * 8};
    QTest::newRow("soak 10%") << false << 10u << 3000 << qsizetype{-1};
    QTest::newRow("soak 100%") << false << 100u << 600 << qsizetype{-1};
    QTest::newRow("soak with CR LF") << true << 30u << 1000 << qsizetype{-1};
}

void StreamGeneratorTest::receiverSeesEveryFrameInOrder() {
    QFETCH(bool, crlf);
    QFETCH(unsigned, soakPercent);
    QFETCH(int, frames);
    QFETCH(qsizetype, size);

    // The 6 is the frame's length without its line ending: "#!1000".
    StreamGenerator generator(StreamOptions{crlf, 6, soakPercent}, 11);
    std::string stream;
    for (int i = 0; i < frames; ++i) {
        generator.appendNext(stream);
    }
    if (size >= 0) {
        QCOMPARE(qsizetype(stream.size()), size);
    }

    // Arbitrary read boundaries must not matter to the receiver.
    HostFrameReader reader;
    SimRandom cuts(5);
    for (std::size_t pos = 0; pos < stream.size();) {
        // Capped at what is left, so the last piece ends exactly with the stream.
        const auto length = std::min<std::size_t>(stream.size() - pos, std::size_t(cuts.between(1, 700)));
        reader.push(QByteArrayView(stream.data() + pos, qsizetype(length)));
        pos += length;
    }
    QList<QByteArray> valueFrames;
    for (const QByteArray& frame : reader.takeFrames()) {
        // Other frames the reader returns are left out, so they can't shift the numbering compared
        // below.
        if (frame.startsWith("#!")) {
            valueFrames.append(frame);
        }
    }
    // A mismatch returns from the test here, which keeps the indexing below in range.
    QCOMPARE(valueFrames.size(), frames);
    for (int i = 0; i < frames; ++i) {
        // Frame 8999 carries 9999 and frame 9000 carries 1000 again.
        const QByteArray expected = "#!" + QByteArray::number(1000 + i % 9000);
        QVERIFY2(valueFrames[i] == expected, valueFrames[i].constData());
    }

    // Proves that the soak rows really met hostile content; otherwise they could pass on a plain
    // stream.
    if (soakPercent > 0) {
        const QByteArray all = QByteArray::fromStdString(stream);
        QVERIFY(reader.overlongFrames() > 0);
        QVERIFY(all.contains('\0'));
        QVERIFY(all.contains("\r\n"));
    }
}

// A frame opens at '#' and closes at CR, so one stray byte of either kind would add or cut a
// frame. Every other value may occur, and the long sample gives a forbidden one ample chance to
// show up.
void StreamGeneratorTest::junkNeverOpensOrClosesFrames() {
    SimRandom random(2);
    std::string junk;
    StreamGenerator::appendJunk(random, junk, 100000);
    QCOMPARE(junk.size(), std::size_t{100000});
    QCOMPARE(std::count(junk.begin(), junk.end(), '#'), 0);
    QCOMPARE(std::count(junk.begin(), junk.end(), '\r'), 0);
    // The junk must actually be hostile: line feeds, NULs and high bytes, not just letters.
    QVERIFY(std::count(junk.begin(), junk.end(), '\n') > 0);
    QVERIFY(std::count(junk.begin(), junk.end(), '\0') > 0);
    // The cast matters where char is signed: high bytes would be negative and never reach 0x80.
    QVERIFY(std::count_if(junk.begin(), junk.end(),
                          [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) > 0);
}

void StreamGeneratorTest::wideFramesCarryTheirNumberThenFiller() {
    // Length 999 is "#!", four digits and 993 filler characters; with soak at 0 the whole stream
    // can be compared byte for byte.
    StreamGenerator generator(StreamOptions{false, 999, 0}, 11);
    std::string stream;
    for (int i = 0; i < 3; ++i) generator.appendNext(stream);
    std::string expected;
    for (int value : {1000, 1001, 1002})
        expected += "#!" + std::to_string(value) + std::string(993, '_') + "\r";
    QVERIFY(stream == expected);
}

QTEST_GUILESS_MAIN(StreamGeneratorTest)
#include "StreamGeneratorTest.moc"
