#pragma once

#include <string>
#include <string_view>

class ReplyRecording;

// What goes to the board besides the replies: each command frame as written, and the marks (the board's
// loss and return), to the recording.
class BoardTraffic {
public:
    explicit BoardTraffic(ReplyRecording& recording) : m_recording(recording) {}

    // The bytes a write took, stamped with the turn's time read before the write began.
    void Sent(std::string_view bytes);
    void Mark(const std::string& note);

private:
    ReplyRecording& m_recording;
};
