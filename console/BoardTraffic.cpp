/*
 * Funnels sent bytes, replies and marks through one step that stamps them and adds them to the
 * timed log; sent bytes and some marks then go to the recording.
 */
#include "console/BoardTraffic.h"

#include "console/ReplyRecording.h"
#include "link/RecordingFormat.h"
#include "platform/eventloop/TurnClock.h"

BoardTraffic::BoardTraffic(ReplyRecording& recording)
    : m_recording(recording), m_start(std::chrono::steady_clock::now()) {}

void BoardTraffic::Add(Direction direction, std::string_view bytes, bool carriesValue) {
    const int64_t sinceStart =
        std::chrono::duration_cast<std::chrono::milliseconds>(TurnClock::Steady() - m_start).count();
    m_log.Add(direction, bytes, TurnClock::UnixMs(), sinceStart, carriesValue);
    // Called before Sent and Mark reach the recording, so a listener finds the line only in the
    // log.
    if (OnAdded) OnAdded();
}

void BoardTraffic::Sent(std::string_view bytes) {
    // WriteWhole passes an empty view when the write took nothing.
    if (bytes.empty()) return;
    Add(Direction::Sent, bytes);
    m_recording.Mark(SentRowFrame(bytes));
}

void BoardTraffic::Received(const char* frame, size_t length, bool carriesValue) {
    Add(Direction::Received, std::string_view(frame, length), carriesValue);
}

void BoardTraffic::Mark(const std::string& note) {
    Add(Direction::Mark, note);
    m_recording.Mark(note);
}

void BoardTraffic::LogMark(const std::string& note) {
    Add(Direction::Mark, note);
}
