#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "EndToEnd/Common.h"
#include "ValueWindow.h"
#include "console/Unit1.h"
#include "link/ReplyFramer.h"

namespace EndToEnd {

// Where the port's reads append what they hand on, while set, once InstallTap has run.
extern std::string* g_tap;
void InstallTap();

// How a log line reads back from the memo: the bytes that arrived.
inline std::string DisplayForm(const ReplyFramer::Frame& frame) {
    return std::string(frame.text, frame.length);
}

// What the console must have logged and plotted, worked out from the very chunks it read, and compared
// with the memo and the chart after each chunk. Two framings of the bytes: the console's own rules, and
// the same with NUL bytes ignored, which is what the board put on the line.
//
// Light: a plain stream, where every CR on the line ends one frame the console must log. Per chunk only
// its bytes and CRs are counted; at the end the newest lines (up to kNewestChecked) must be the newest
// frames of the stream without a gap, the chart their values, and the log must have taken as many
// lines as the line carried frames. The full check runs on the console's own thread and would cost a
// fast stream as much as the console's reply path does.
class ReplyCheck {
public:
    static constexpr int kNewestChecked = 40000;

    ReplyCheck(bool hostileStream, bool light)
        : m_hostile(hostileStream),
          m_light(light),
          m_expected(light ? 1 : static_cast<size_t>(Form1->mmResponse->Lines()->MaxCount())) {
        m_tap.reserve(1 << 20);
        TStrings* log = Form1->mmResponse->Lines();
        m_logStart = log->EndNumber();
        m_shiftsStart = Form1->Series1->YValues.Shifts();
        if (m_light) return;
        for (int i = 0; i < log->Count(); ++i) Remember(log->Strings(i));
        for (int k = 0; k < kValueWindowSize; ++k) m_window.Push(Form1->Series1->YValues.Value(k));
    }

    // Wraps the window's receive handler, so the checks run right after each chunk.
    void Attach() {
        InstallTap();
        m_handler = Form1->ComPort1->OnRxChar;
        Form1->ComPort1->OnRxChar = [this](TObject* sender, int count) {
            m_tap.clear();
            m_countBefore = Form1->mmResponse->Lines()->Count();
            g_tap = &m_tap;
            try {
                m_handler(sender, count);
            } catch (...) {
                g_tap = nullptr;
                Error("the receive handler raised an exception");
                throw;
            }
            g_tap = nullptr;
            AfterChunk();
        };
    }

    void AfterChunk() {
        const size_t size = m_tap.size();
        if (size == 0) return;
        m_lastChunkAt = Clock::now();
        m_bytes += size;
        ++m_chunks;
        if (m_light) {
            m_validOnWire += static_cast<uint64_t>(std::count(m_tap.begin(), m_tap.end(), '\r'));
            return;
        }
        // Read only: the console's own framer may end frames in place, this check must not.
        const char* const tap = m_tap.data();
        m_wire.Feed(tap, size, [this](const ReplyFramer::Frame& frame) { OnWireFrame(frame); });

        const uint64_t linesBefore = m_lines;
        m_console.Feed(tap, size, [this](const ReplyFramer::Frame& frame) { OnConsoleFrame(frame); });

        TStrings* log = Form1->mmResponse->Lines();
        const uint64_t added = m_lines - linesBefore;
        const int wantCount = static_cast<int>(std::min<uint64_t>(
            static_cast<uint64_t>(m_countBefore) + added, static_cast<uint64_t>(log->MaxCount())));
        // Exact while the character bound cannot have dropped lines; past it, the end's whole-log check
        // counts exactly.
        const bool characterBoundApplies = m_ringCharacters > log->MaxCharacters();
        if (characterBoundApplies ? log->Count() > wantCount : log->Count() != wantCount)
            Error("log holds " + std::to_string(log->Count()) + " lines, expected " +
                  std::to_string(wantCount));
        if (added > 0 && log->Strings(log->Count() - 1) != Expected(m_lines - 1))
            Error("last log line is \"" + log->Strings(log->Count() - 1) + "\", expected \"" +
                  Expected(m_lines - 1) + "\"");
        CheckChart();
    }

    void CheckChart() {
        for (int k = 0; k < kValueWindowSize; ++k) {
            if (Form1->Series1->YValues.Value(k) != m_window.Value(k)) {
                Error("chart value " + std::to_string(k) + " is " +
                      std::to_string(Form1->Series1->YValues.Value(k)) + ", expected " +
                      std::to_string(m_window.Value(k)));
                return;
            }
        }
    }

    // Every line the memo still holds, after its pending lines went to the widget.
    void CheckWholeLog() {
        TStrings* log = Form1->mmResponse->Lines();
        log->Flush();
        if (m_light) {
            CheckNewest();
            return;
        }
        const int count = log->Count();
        // The newest lines, as many as both of the log's bounds let stay; the newest always does.
        uint64_t kept = 0;
        for (qsizetype characters = 0; kept < std::min<uint64_t>(m_lines, m_expected.size()); ++kept) {
            characters += static_cast<qsizetype>(Expected(m_lines - 1 - kept).size()) + 1;
            if (characters > log->MaxCharacters() && kept > 0) break;
        }
        if (static_cast<uint64_t>(count) != kept)
            Error("log holds " + std::to_string(count) + " lines at the end, expected " +
                  std::to_string(kept));
        for (int i = 0; i < count; ++i) {
            const uint64_t line = m_lines - static_cast<uint64_t>(count) + static_cast<uint64_t>(i);
            if (log->Strings(i) != Expected(line)) {
                Error("log line " + std::to_string(i) + " is \"" + log->Strings(i) + "\", expected \"" +
                      Expected(line) + "\"");
                return;
            }
        }
        CheckChart();
        Form1->Chart1->Flush();
        const std::vector<double>& drawn = Form1->Chart1->Drawn().ys;
        if (drawn.size() != kValueWindowSize || drawn.back() != m_window.Value(kValueWindowSize - 1))
            Error("the drawn line does not end at the newest value");
    }

    // The light check's end: the newest lines are the newest frames the line carried, in order.
    void CheckNewest() {
        TStrings* log = Form1->mmResponse->Lines();
        const uint64_t logged = Frames();
        if (logged != m_validOnWire)
            Error("log took " + std::to_string(logged) + " lines, the line carried " +
                  std::to_string(m_validOnWire) + " frames");
        const int count = log->Count();
        const int checked = static_cast<int>(std::min<uint64_t>(
            {static_cast<uint64_t>(count), logged, static_cast<uint64_t>(kNewestChecked)}));
        for (int i = count - checked; i < count; ++i) {
            const uint64_t frame = m_validOnWire - static_cast<uint64_t>(count - i);
            const std::string line = log->Strings(i);
            if (!IsStreamFrame(line.data(), line.size()) ||
                std::atoi(line.c_str() + 2) != StreamValue(frame)) {
                Error("log line " + std::to_string(i) + " is \"" + line + "\", expected frame " +
                      std::to_string(frame) + " (" + std::to_string(StreamValue(frame)) + ")");
                return;
            }
        }
        if (Plotted() != logged)
            Error("plotted " + std::to_string(Plotted()) + " values of " + std::to_string(logged) +
                  " frames");
        for (int k = 0; k < kValueWindowSize && m_validOnWire >= kValueWindowSize; ++k) {
            const double want = StreamValue(m_validOnWire - kValueWindowSize + static_cast<uint64_t>(k));
            if (Form1->Series1->YValues.Value(k) != want) {
                Error("chart value " + std::to_string(k) + " is " +
                      std::to_string(Form1->Series1->YValues.Value(k)) + ", expected " +
                      std::to_string(want));
                return;
            }
        }
        Form1->Chart1->Flush();
        const std::vector<double>& drawn = Form1->Chart1->Drawn().ys;
        if (drawn.size() != kValueWindowSize ||
            drawn.back() != Form1->Series1->YValues.Value(kValueWindowSize - 1))
            Error("the drawn line does not end at the newest value");
    }

    uint64_t Bytes() const { return m_bytes; }
    uint64_t Chunks() const { return m_chunks; }
    // Lines the console added: checked against the memo after each chunk.
    uint64_t Frames() const {
        return m_light ? Form1->mmResponse->Lines()->EndNumber() - m_logStart : m_frames;
    }
    // Light: the end's check tells whether each of them was the right one.
    uint64_t ValidLogged() const { return m_light ? Frames() : m_validLogged; }
    uint64_t ValidOnWire() const { return m_validOnWire; }
    // Valid frames on the line after the last one logged: excused only behind a NUL.
    uint64_t Plotted() const {
        return m_light ? Form1->Series1->YValues.Shifts() - m_shiftsStart : m_plotted;
    }
    uint64_t Errors() const { return m_errors; }
    const std::vector<std::string>& FirstErrors() const { return m_firstErrors; }
    Clock::time_point LastChunkAt() const { return m_lastChunkAt; }

private:
    const std::string& Expected(uint64_t line) const { return m_expected[line % m_expected.size()]; }

    void Remember(std::string line) {
        std::string& slot = m_expected[m_lines % m_expected.size()];
        if (m_lines >= m_expected.size()) m_ringCharacters -= static_cast<qsizetype>(slot.size()) + 1;
        // Swapped in, not assigned: a slot would keep the room of the longest line it ever held (a short
        // string moved in is copied into that room), and the bench's own memory would creep up for an
        // hour as long lines pass through every slot.
        slot.swap(line);
        m_ringCharacters += static_cast<qsizetype>(slot.size()) + 1;
        ++m_lines;
    }

    void Error(const std::string& what) {
        if (m_errors++ < 5) m_firstErrors.push_back(what);
    }

    void OnWireFrame(const ReplyFramer::Frame& frame) {
        if (!IsStreamFrame(frame.text, frame.length)) {
            if (frame.length >= 2 && frame.text[1] == '!') Error("malformed value frame on the line");
            return;
        }
        const int value = std::atoi(frame.text + 2);
        if (value != StreamValue(m_validOnWire))
            Error("line carried " + std::to_string(value) + " as frame " + std::to_string(m_validOnWire) +
                  ", expected " + std::to_string(StreamValue(m_validOnWire)));
        ++m_validOnWire;
    }

    void OnConsoleFrame(const ReplyFramer::Frame& frame) {
        ++m_frames;
        Remember(DisplayForm(frame));
        if (!frame.truncated) {
            if (const std::optional<int32_t> value = ReadValueFrame(frame.text)) {
                m_window.Push(*value);
                ++m_plotted;
            }
        }
        if (!IsStreamFrame(frame.text, frame.length)) {
            if (!m_hostile) Error("logged a frame the board never sent");
            return;
        }
        const int value = std::atoi(frame.text + 2);
        const uint64_t gap = static_cast<uint64_t>((value - StreamValue(m_validNext) + 9000) % 9000);
        // NUL bytes, noise and overlong frames around a valid frame never excuse losing it.
        if (gap > 0) Error(std::to_string(gap) + " frame(s) missing before " + std::to_string(value));
        m_validNext += gap + 1;
        ++m_validLogged;
    }

    const bool m_hostile;
    const bool m_light;
    uint64_t m_logStart = 0;
    uint64_t m_shiftsStart = 0;
    TRxCharEvent m_handler;
    std::string m_tap;
    int m_countBefore = 0;
    ReplyFramer m_console;
    ReplyFramer m_wire;
    ValueWindow m_window;
    // The newest lines the memo may hold, as it shows them.
    std::vector<std::string> m_expected;
    // Characters of the lines in m_expected, a line end counting as one, as the log counts them.
    qsizetype m_ringCharacters = 0;
    uint64_t m_lines = 0;
    uint64_t m_frames = 0;
    uint64_t m_bytes = 0;
    uint64_t m_chunks = 0;
    // Sequence position of the next valid frame the console should log.
    uint64_t m_validNext = 0;
    uint64_t m_validLogged = 0;
    uint64_t m_validOnWire = 0;
    uint64_t m_plotted = 0;
    uint64_t m_errors = 0;
    std::vector<std::string> m_firstErrors;
    Clock::time_point m_lastChunkAt = Clock::now();
};

}  // namespace EndToEnd
