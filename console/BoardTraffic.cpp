#include "console/BoardTraffic.h"

#include "console/ReplyRecording.h"
#include "link/RecordingFormat.h"

void BoardTraffic::Sent(std::string_view bytes) {
    if (bytes.empty()) return;
    m_recording.Mark(SentRowFrame(bytes));
}

void BoardTraffic::Mark(const std::string& note) {
    m_recording.Mark(note);
}
