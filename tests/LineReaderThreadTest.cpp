#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <thread>

#include "platform/serial/LineReaderThread.h"
#include "support/PtyBoard.h"

// The reader thread's hand-over as the port uses it: take until one look shows the reader ended with
// nothing waiting. By then every byte it read must have been taken, in order, whether it ended at the
// line's end or retired on a slow line, and whether the taker takes whole buffers or small parts.
class LineReaderThreadTest : public QObject {
    Q_OBJECT
private slots:
    void everyByteIsTakenBeforeTheEnd_data();
    void everyByteIsTakenBeforeTheEnd();
    void boundHoldsUnderBurstsWithNothingTaken();
};

namespace {
std::string Frames(size_t atLeast) {
    std::string frames;
    for (int i = 0; frames.size() < atLeast; ++i) frames += "#!" + std::to_string(i) + "\r";
    return frames;
}

// Takes what the reader hands over until it has ended and nothing waits.
std::string TakeToTheEnd(LineReaderThread& reader, size_t limit, LineReaderThread::State& ended) {
    std::string received;
    for (;;) {
        const std::span<char> taken = reader.Take(limit);
        received.append(taken.data(), taken.size());
        const LineReaderThread::Look now = reader.Now();
        if (now.waiting == 0 && now.state != LineReaderThread::State::Reading) {
            ended = now.state;
            return received;
        }
        if (taken.empty()) {
            pollfd event{reader.EventFd(), POLLIN, 0};
            if (::poll(&event, 1, 5000) <= 0) return received + " (no event)";
        }
    }
}
}  // namespace

void LineReaderThreadTest::everyByteIsTakenBeforeTheEnd_data() {
    QTest::addColumn<bool>("lineEnds");
    QTest::addColumn<size_t>("limit");
    QTest::addColumn<int>("rounds");
    // The end comes while the reader still holds its last, part-filled buffer: it must be handed over
    // before the end is seen. A pipe, as a pty's hang-up may flush what the line held.
    QTest::newRow("line ends, whole buffers") << true << LineReaderThread::kBufferSize << 300;
    QTest::newRow("line ends, small parts") << true << size_t(7) << 30;
    QTest::newRow("slow line, reader retires") << false << LineReaderThread::kBufferSize << 3;
}

void LineReaderThreadTest::everyByteIsTakenBeforeTheEnd() {
    QFETCH(bool, lineEnds);
    QFETCH(size_t, limit);
    QFETCH(int, rounds);
    for (int round = 0; round < rounds; ++round) {
        // A size a little different each round, so that the end falls at another point of a read.
        const std::string sent = Frames(60000 + static_cast<size_t>(round) * 997);
        LineReaderThread reader;
        LineReaderThread::State ended = LineReaderThread::State::Reading;
        std::string received;
        if (lineEnds) {
            int ends[2] = {-1, -1};
            QVERIFY(::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0);
            reader.Start(ends[0]);
            QVERIFY(reader.Running());
            size_t done = 0;
            while (done < sent.size()) {
                const ssize_t n = ::write(ends[1], sent.data() + done, sent.size() - done);
                if (n > 0) {
                    done += static_cast<size_t>(n);
                } else {
                    pollfd room{ends[1], POLLOUT, 0};
                    QVERIFY(::poll(&room, 1, 5000) > 0);
                }
            }
            ::close(ends[1]);
            received = TakeToTheEnd(reader, limit, ended);
            reader.Stop();
            ::close(ends[0]);
            QCOMPARE(ended, LineReaderThread::State::HungUp);
        } else {
            PtyBoard board;
            const int fd = ::open(board.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(fd >= 0);
            reader.Start(fd);
            QVERIFY(reader.Running());
            QVERIFY(board.write(sent));
            received = TakeToTheEnd(reader, limit, ended);
            reader.Stop();
            ::close(fd);
            QCOMPARE(ended, LineReaderThread::State::Retired);
        }
        QCOMPARE(received.size(), sent.size());
        QVERIFY(received == sent);
    }
}

// A line that comes in bursts with a lull after each, and a GUI thread that takes nothing meanwhile: what
// waits, and the buffers' memory, stay within the bound, however small each burst. Once taken, every byte
// the line gave is there, in order.
void LineReaderThreadTest::boundHoldsUnderBurstsWithNothingTaken() {
    PtyBoard board;
    const int fd = ::open(board.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // Made before the reader starts, whose first window would otherwise see a slow line.
    const std::string frames = Frames(1 << 20);
    LineReaderThread reader;
    reader.Start(fd);
    QVERIFY(reader.Running());
    std::string sent;
    size_t mostWaiting = 0;
    size_t mostMemory = 0;
    QElapsedTimer clock;
    clock.start();
    // A burst every 2 ms, until the bound's worth has gone and half a second more; past the bound the line
    // backs up, and what a pty does not take within a burst's time is left out.
    const auto start = std::chrono::steady_clock::now();
    qint64 pastTheBound = -1;
    for (size_t at = 0, burstNumber = 1;
         clock.elapsed() < 10000 && reader.Now().state == LineReaderThread::State::Reading &&
         (pastTheBound < 0 || clock.elapsed() < pastTheBound + 500);
         ++burstNumber) {
        if (pastTheBound < 0 && sent.size() > LineReaderThread::kMaxQueued) pastTheBound = clock.elapsed();
        const std::string burst = frames.substr(at % (frames.size() - 16 * 1024), 16 * 1024);
        const auto next = start + burstNumber * std::chrono::milliseconds(2);
        for (size_t done = 0; done < burst.size() && std::chrono::steady_clock::now() < next;) {
            const size_t n = board.writeSome(burst.substr(done));
            sent += burst.substr(done, n);
            done += n;
            at += n;
            if (n == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        std::this_thread::sleep_until(next);
        mostWaiting = std::max(mostWaiting, reader.Waiting());
        mostMemory = std::max(mostMemory, reader.BufferMemory());
    }
    qInfo("sent %zu KiB in %lld ms, reader state %d; most waiting %zu KiB, buffers' memory %zu KiB",
          sent.size() / 1024, clock.elapsed(), int(reader.Now().state), mostWaiting / 1024,
          mostMemory / 1024);
    // The reader hands a line slower than its threshold back to the GUI thread; a build that slows the
    // reader that much (AddressSanitizer) never brings it to the bound.
    if (sent.size() <= LineReaderThread::kMaxQueued && reader.Now().state == LineReaderThread::State::Retired)
        QSKIP("the line was too slow here to keep the reader thread: it retired before the bound");
    QVERIFY(sent.size() > LineReaderThread::kMaxQueued);
    // A read may end a buffer past the bound; a buffer being filled, one taken and the front's taken part
    // are beside what waits.
    QVERIFY2(mostWaiting <= LineReaderThread::kMaxQueued + LineReaderThread::kBufferSize,
             qPrintable(QString::number(mostWaiting)));
    QVERIFY2(mostMemory <= LineReaderThread::kMaxQueued + 4 * LineReaderThread::kBufferSize,
             qPrintable(QString::number(mostMemory)));
    LineReaderThread::State ended = LineReaderThread::State::Reading;
    std::string received = TakeToTheEnd(reader, LineReaderThread::kBufferSize, ended);
    reader.Stop();
    // The line backed up past the reader's end: what it still held is read here.
    for (char chunk[4096];;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        received.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    QCOMPARE(ended, LineReaderThread::State::Retired);
    QCOMPARE(received.size(), sent.size());
    QVERIFY(received == sent);
}

QTEST_GUILESS_MAIN(LineReaderThreadTest)
#include "LineReaderThreadTest.moc"
