#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/TimedLog.h"
#include "display/TraceHistory.h"

class TForm;
class TraceWindow;
class RecordingReader;
class FileSlices;
class StepRunner;

// The trace: every value since the console started with its arrival time, kept whether or not its
// window is open, and the windows that show it: the live one and one per recording under review.
class TraceControl {
public:
    explicit TraceControl(TForm& main);
    ~TraceControl();

    // A value frame's number, or none; stamped with the time the chart's readout shows.
    void Value(const std::optional<int32_t>& value);
    void Mark(const std::string& text);

    // "Open Trace": the live window, made at the first call and kept with its view once closed.
    void OpenLive();
    TraceWindow* Live() const { return m_live.get(); }
    const TraceHistory& History() const { return m_history; }

    // A recording into a window of its own, a slice per turn of the event loop. A file that cannot be
    // opened throws EInOutError; a refused one ends in the error box, nothing of it shown.
    TraceWindow& OpenRecording(const std::string& path);
    // Asks for a recording to review.
    void AskOpenRecording();
    // The review's window, its history once loaded (none while loading or after a refusal).
    TraceWindow& ReviewWindow(size_t k) const;
    const TraceHistory* ReviewHistory(size_t k) const;
    bool Loading(size_t k) const;

    // Each trace window once made, the live one or a review: the place to put a pane below its plot
    // (TraceWindow::SetLowerPane).
    std::function<void(TraceWindow& window, bool live)> OnWindowMade;
    // A review's recording read whole: its rows as lines, both directions and the marks, for a pane.
    std::function<void(TraceWindow& window, TimedLog& lines)> OnReviewLoaded;

private:
    struct Review;
    void Wire(TraceWindow& window, TraceHistory* history);
    void LoadStep(Review& review);
    void EndLoad(Review& review, const std::string& error);

    TForm& m_main;
    TraceHistory m_history;
    std::unique_ptr<TraceWindow> m_live;
    std::vector<std::unique_ptr<Review>> m_reviews;
};
