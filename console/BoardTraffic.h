#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "display/TimedLog.h"

class ReplyRecording;

// Every frame both ways and the marks of what happened to the line, each with its time: to the timed
// log, and what the recording keeps of them (the replies are recorded where they are cut out). Times
// are the event loop's turn's, as the recording's rows have them.
class BoardTraffic {
public:
    explicit BoardTraffic(ReplyRecording& recording);

    // The bytes a write took, stamped with the turn's time read before the write began.
    void Sent(std::string_view bytes);
    // A reply frame, as the log gets it, and whether its number went to the chart.
    void Received(const char* frame, size_t length, bool carriesValue);
    // The board lost or back: to the recording too. The port opened or closed: the timed log alone.
    void Mark(const std::string& note);
    void LogMark(const std::string& note);

    TimedLog& Log() { return m_log; }
    // After each line added; a pane shows it at its own pace.
    std::function<void()> OnAdded;

private:
    void Add(Direction direction, std::string_view bytes, bool carriesValue = false);

    ReplyRecording& m_recording;
    TimedLog m_log;
    std::chrono::steady_clock::time_point m_start;
};
