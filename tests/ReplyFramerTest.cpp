/*
 * Feeds byte chunks to ReplyFramer and checks the frames it hands to its callback. A frame runs
 * from a # to the next CR, which is not part of it; bytes outside frames are dropped, and an
 * unfinished frame waits in the framer for the next chunk. The framer takes read-only buffers as
 * well as writable ones, where it frames in place, and the same table of cases runs through both.
 * The remaining tests cover arbitrary chunking and the length limit of 999 bytes.
 */
#include <QtTest>

#include "link/ReplyFramer.h"

using Chunks = QList<QByteArray>;
using Frames = QList<QByteArray>;

namespace {
// What one run of feeding produced; the two lists have one entry per frame, in the same order.
struct Fed {
    Frames frames;
    QList<bool> truncated;
};

// Uses the read-only form of Feed. The framer is passed in by reference so that a frame left
// unfinished by one call can be completed by the next.
Fed FeedAll(ReplyFramer& framer, const Chunks& chunks) {
    Fed fed;
    for (const QByteArray& chunk : chunks)
        framer.Feed(chunk.constData(), size_t(chunk.size()), [&](const ReplyFramer::Frame& frame) {
            // A frame is followed by a NUL that its length does not count, so the text can also be
            // used as a C string.
            QCOMPARE(frame.text[frame.length], '\0');
            // The length is given explicitly because a frame may contain NUL bytes, and the bytes
            // are copied while the callback still has them.
            fed.frames.append(QByteArray(frame.text, qsizetype(frame.length)));
            fed.truncated.append(frame.truncated);
        });
    return fed;
}
}  // namespace

class ReplyFramerTest : public QObject {
    Q_OBJECT
private slots:
    // The pending column is the number of bytes still held after the last chunk, the # included:
    // #!12 without its CR leaves 4.
    void frames_data() {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<Frames>("frames");
        QTest::addColumn<int>("pending");
        QTest::newRow("one frame") << Chunks{"#!42\r"} << Frames{"#!42"} << 0;
        QTest::newRow("split frame") << Chunks{"#!4", "2\r"} << Frames{"#!42"} << 0;
        QTest::newRow("byte by byte") << Chunks{"#", "!", "4", "2", "\r"} << Frames{"#!42"} << 0;
        QTest::newRow("two in a chunk") << Chunks{"#A\r#B\r"} << Frames{"#A", "#B"} << 0;
        QTest::newRow("leading text") << Chunks{"xy#A\r"} << Frames{"#A"} << 0;
        QTest::newRow("text without #") << Chunks{"xyz"} << Frames{} << 0;
        QTest::newRow("junk then frame later") << Chunks{"xyz", "#C\r"} << Frames{"#C"} << 0;
        QTest::newRow("CR before #") << Chunks{"ab\r#C\r"} << Frames{"#C"} << 0;
        // Only the first # opens a frame. Until the CR arrives, another one is ordinary text.
        QTest::newRow("second # is text") << Chunks{"#A#B\r"} << Frames{"#A#B"} << 0;
        QTest::newRow("incomplete then complete") << Chunks{"#A", "#B\r"} << Frames{"#A#B"} << 0;
        QTest::newRow("CR LF endings") << Chunks{"#A\r\n#B\r\n"} << Frames{"#A", "#B"} << 0;
        QTest::newRow("empty frame") << Chunks{"#\r"} << Frames{"#"} << 0;
        QTest::newRow("chunk ends in #") << Chunks{"#A\r#", "B\r"} << Frames{"#A", "#B"} << 0;
        QTest::newRow("incomplete stays pending") << Chunks{"#!12"} << Frames{} << 4;
        // Byte counts are passed where the data holds a NUL, since the literal would otherwise end
        // there. The C after the frame has no # before it and is dropped.
        QTest::newRow("NUL inside a frame stays")
            << Chunks{QByteArray("#A\0B\r", 5), "C\r"} << Frames{QByteArray("#A\0B", 4)} << 0;
        QTest::newRow("NUL between frames")
            << Chunks{QByteArray("#!11\r\0#!12\r#!13\r", 16)} << Frames{"#!11", "#!12", "#!13"} << 0;
        QTest::newRow("noise with NULs, then a frame")
            << Chunks{QByteArray("\0\xff\0\0#!42", 8), QByteArray("42\r\0", 4)} << Frames{"#!4242"} << 0;
        QTest::newRow("NUL pending in a frame") << Chunks{QByteArray("#!1\0", 4)} << Frames{} << 4;
        // Without the CR nothing marks the boundary, so two replies arrive as one frame.
        QTest::newRow("lost CR merges") << Chunks{"#A", "#!5\r"} << Frames{"#A#!5"} << 0;
        QTest::newRow("LF inside a frame") << Chunks{"#A\nB\r"} << Frames{"#A\nB"} << 0;
        QTest::newRow("high bytes") << Chunks{"#\xff\x80\r"} << Frames{"#\xff\x80"} << 0;
    }
    // Framing in place, on a buffer the framer may write: the same frames, each ended by a NUL where its
    // CR stood, also when frames run across chunks or past the limit.
    void framesInPlace_data() {
        frames_data();
        const QByteArray overlong = "#" + QByteArray(1200, 'x');
        // The 1201-byte frame is cut to the # and 998 more bytes, and the frames on either side of
        // it in the same buffer stay intact.
        QTest::newRow("overlong between frames, one chunk")
            << Chunks{"#!1\r" + overlong + "\r#!2\r#!3"} << Frames{"#!1", "#" + QByteArray(998, 'x'), "#!2"}
            << 3;
        QTest::newRow("frames after one ended from the last chunk")
            << Chunks{"#!1", "2\r#!3\r#!4\r"} << Frames{"#!12", "#!3", "#!4"} << 0;
    }
    void framesInPlace() {
        QFETCH(Chunks, chunks);
        QFETCH(Frames, frames);
        QFETCH(int, pending);
        ReplyFramer framer;
        Frames got;
        for (QByteArray chunk : chunks) {
            // The loop's copy still shares its bytes with the test data. Detaching gives the
            // framer a buffer of its own to write NULs into.
            chunk.detach();
            framer.Feed(chunk.data(), size_t(chunk.size()), [&](const ReplyFramer::Frame& frame) {
                QCOMPARE(frame.text[frame.length], '\0');
                got.append(QByteArray(frame.text, qsizetype(frame.length)));
            });
        }
        QCOMPARE(got, frames);
        QCOMPARE(int(framer.Pending()), pending);
    }

    void frames() {
        QFETCH(Chunks, chunks);
        QFETCH(Frames, frames);
        QFETCH(int, pending);
        ReplyFramer framer;
        QCOMPARE(FeedAll(framer, chunks).frames, frames);
        QCOMPARE(int(framer.Pending()), pending);
    }

    void sameFramesHoweverTheBytesAreChunked() {
        const QByteArray stream("noise\0#!1\r\n#!22\r\r\n#A\0#B\r#\rjunk#!-3 mV\r#tail", 43);
        ReplyFramer whole;
        const Frames expected = FeedAll(whole, {stream}).frames;
        QCOMPARE(expected, (Frames{"#!1", "#!22", QByteArray("#A\0#B", 5), "#", "#!-3 mV"}));
        // Chunk sizes run from single bytes to the whole 43-byte stream, so each boundary between
        // two bytes is a cut at least once. The five pending bytes are #tail.
        for (int size = 1; size <= stream.size(); ++size) {
            Chunks chunks;
            for (int at = 0; at < stream.size(); at += size) chunks.append(stream.mid(at, size));
            ReplyFramer framer;
            QCOMPARE(FeedAll(framer, chunks).frames, expected);
            QCOMPARE(framer.Pending(), size_t(5));
        }
    }

    void overlongFrameIsCutAndTheNextFramesSurvive() {
        const QByteArray longFrame = "#" + QByteArray(5000, 'a');
        ReplyFramer framer;
        // The 5001-byte frame is split at 3000, already past the limit, so the cut must be
        // remembered across chunks. The #x after it still belongs to the overlong frame and starts
        // none of its own.
        const Fed fed = FeedAll(framer, {"#!1\r" + longFrame.left(3000), longFrame.mid(3000) + "#x\r#!2\r"});
        QCOMPARE(fed.frames.size(), 3);
        QCOMPARE(fed.frames[0], QByteArray("#!1"));
        QCOMPARE(fed.frames[1], longFrame.left(999));
        QCOMPARE(fed.frames[2], QByteArray("#!2"));
        QCOMPARE(fed.truncated, (QList<bool>{false, true, false}));
    }

    // The limit counts the #: 1 + 998 = 999 bytes fit without being marked as truncated.
    void frameOfExactlyTheLimitIsWhole() {
        const QByteArray frame = "#" + QByteArray(998, 'b');
        ReplyFramer framer;
        const Fed fed = FeedAll(framer, {frame + "\r"});
        QCOMPARE(fed.frames, Frames{frame});
        QCOMPARE(fed.truncated, QList<bool>{false});
    }

    void pendingStaysBoundedWithoutCr() {
        ReplyFramer framer;
        const QByteArray flood(4096, 'z');
        FeedAll(framer, {"#"});
        // 409600 bytes without a CR go in, yet no more than the limit is kept.
        for (int i = 0; i < 100; ++i) FeedAll(framer, {flood});
        QCOMPARE(framer.Pending(), ReplyFramer::kMaxFrameLength);
        // The CR at last ends the flooded frame, cut to 999 bytes, and the framer is ready for the
        // next one.
        QCOMPARE(FeedAll(framer, {"\r#ok\r"}).frames, (Frames{"#" + QByteArray(998, 'z'), "#ok"}));
    }
};

// No application object is created; framing needs neither a window nor an event loop.
QTEST_APPLESS_MAIN(ReplyFramerTest)
#include "ReplyFramerTest.moc"
