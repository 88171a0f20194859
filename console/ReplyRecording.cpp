/*
 * Turns reply frames and notes into timed CSV rows, building each in one reused buffer, and
 * reports through OnStateChange whenever a recording begins or ends.
 */
#include "console/ReplyRecording.h"

void ReplyRecording::Start(const std::string& path, BatchedFile::Mode mode) {
    if (Active()) Stop();
    m_file = std::make_unique<BatchedFile>(path, mode);
    m_file->OnError = [this](const EInOutError& error) {
        // The state goes out before the error, so listeners have it when OnError runs.
        if (OnStateChange) OnStateChange();
        if (OnError) OnError(error);
    };
    m_startMs = Clocks::MonotonicMs();
    // A file that already holds rows is continued without a second header.
    if (m_file->StartedEmpty()) m_file->Write(kRecordingHeader);
    if (OnStateChange) OnStateChange();
}

void ReplyRecording::Stop() {
    if (!m_file) return;
    // Moved out first, so Active() is already false when OnStateChange asks, and stays false if
    // Close throws.
    const std::unique_ptr<BatchedFile> file = std::move(m_file);
    if (OnStateChange) OnStateChange();
    file->Close();
}

void ReplyRecording::Mark(std::string_view note) {
    if (!Active()) return;
    m_row.clear();
    AppendRecordingRow(m_row, m_clock.Format(Clocks::UnixMs()), Clocks::MonotonicMs() - m_startMs, note,
                       std::nullopt);
    m_file->Write(m_row);
}

void ReplyRecording::Add(const char* frame, size_t length, std::optional<int32_t> value) {
    if (!Active()) return;
    m_row.clear();
    AppendRecordingRow(m_row, m_clock.Format(Clocks::UnixMs()), Clocks::MonotonicMs() - m_startMs,
                       std::string_view(frame, length), value);
    m_file->Write(m_row);
}
