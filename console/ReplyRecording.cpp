/*
 * Turns reply frames and notes into CSV rows and hands each finished row to the batched file. Add
 * and Mark meet in Append, which builds the time prefix once per distinct clock reading and reuses
 * it for later rows of that turn.
 */
#include "console/ReplyRecording.h"

#include <algorithm>

#include "platform/eventloop/TurnClock.h"

void ReplyRecording::Start(const std::string& path, BatchedFile::Mode mode) {
    if (Active()) Stop();
    m_file = std::make_unique<BatchedFile>(path, mode);
    m_file->OnError = [this](const EInOutError& error) {
        if (OnStateChange) OnStateChange();
        if (OnError) OnError(error);
    };
    m_start = TurnClock::Steady();
    // Matches no present-day time, so the first row builds its prefix from the new m_start.
    m_rowStartUnixMs = -1;
    if (m_file->StartedEmpty()) m_file->Write(kRecordingHeader);
    if (OnStateChange) OnStateChange();
}

void ReplyRecording::Stop() {
    if (!m_file) return;
    // Moved out first, so Active() is already false in the callback and stays so even if Close
    // throws.
    const std::unique_ptr<BatchedFile> file = std::move(m_file);
    if (OnStateChange) OnStateChange();
    file->Close();
}

void ReplyRecording::Append(std::string_view frame, const std::optional<int32_t>& value) {
    const std::chrono::steady_clock::time_point steady = TurnClock::Steady();
    const int64_t unixMs = TurnClock::UnixMs();
    if (unixMs != m_rowStartUnixMs || steady != m_rowStartSteady) {
        const int64_t elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(steady - m_start).count();
        m_rowStart.clear();
        AppendRecordingRowStart(m_rowStart, m_clock.Format(unixMs), std::max<int64_t>(elapsedMs, 0));
        m_rowStartUnixMs = unixMs;
        m_rowStartSteady = steady;
    }
    m_row.assign(m_rowStart);
    AppendRecordingRowEnd(m_row, frame, value);
    m_file->Write(m_row);
}

void ReplyRecording::Mark(std::string_view note) {
    if (!Active()) return;
    Append(note, std::nullopt);
}

void ReplyRecording::Add(const char* frame, size_t length, const std::optional<int32_t>& value) {
    if (!Active()) return;
    Append(std::string_view(frame, length), value);
}
