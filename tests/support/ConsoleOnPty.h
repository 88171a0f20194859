#pragma once

#include <QDeadlineTimer>
#include <QtTest>
#include <memory>

#include "support/ConsoleFixture.h"
#include "support/PtyBoard.h"

// The main window with its port open on a pseudo-terminal whose other end the test plays.
inline std::unique_ptr<PtyBoard> OpenConsoleOnBoard() {
    CreateMainWindow();
    auto board = std::make_unique<PtyBoard>();
    Form1->ComPort1->Port = board->slavePath();
    Form1->ComPort1->Open();
    return board;
}

// The console reads on this same thread, so bytes beyond what the line buffers go while its loop runs.
// Returns the count the line took.
inline size_t StreamToConsole(PtyBoard& board, const std::string& bytes, int deadlineMs = 10000) {
    size_t done = 0;
    QDeadlineTimer end(deadlineMs);
    while (done < bytes.size() && !end.hasExpired()) {
        done += board.writeSome(bytes.substr(done, 4096));
        QTest::qWait(1);
    }
    return done;
}

// What the console sends while its loop runs (ticks come from it): n bytes, or fewer at the deadline.
inline std::string CollectFromConsole(PtyBoard& board, size_t n, int deadlineMs = 3000) {
    std::string bytes;
    QDeadlineTimer end(deadlineMs);
    while (bytes.size() < n && !end.hasExpired()) {
        QTest::qWait(5);
        bytes += board.readAvailable(std::chrono::milliseconds(0));
    }
    return bytes;
}
