/*
 * Keeps the history of live values and marks, and runs the windows that show it or a recording.
 * Live values go straight into the history, and an existing live window is then told of the
 * change. A recording is read in timed steps on the event loop: OpenRecording sets up a Review,
 * LoadStep feeds slices to its reader, and EndLoad closes the load, whether finished, cancelled or
 * refused. A non-null reader is what marks a review as loading.
 */
#include "console/TraceControl.h"

#include <chrono>

#include "display/RecordingReader.h"
#include "display/TraceExport.h"
#include "platform/controls/MessageBoxes.h"
#include "platform/controls/TForm.h"
#include "platform/eventloop/Clocks.h"
#include "platform/eventloop/StepRunner.h"
#include "platform/eventloop/TurnClock.h"
#include "platform/files/FileDialogs.h"
#include "platform/files/FileSlices.h"
#include "platform/files/Files.h"
#include "platform/views/TraceWindow.h"

namespace {
// 1 MiB. The clock is looked at only between slices, so a step can overrun its time by one slice.
constexpr size_t kSliceBytes = 1 << 20;
// A load's step stops after this long, so the window answers between slices.
constexpr auto kStepTime = std::chrono::milliseconds(30);

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

// One recording's window and load state. During a load, file, reader and loading are set; after a
// good one, loaded and lines hold the data; after a refusal or cancel, none of these is left.
struct TraceControl::Review {
    std::string path;
    std::unique_ptr<TraceWindow> window;
    // Filled while loading, shown only once the whole file has been read.
    std::unique_ptr<TraceHistory> loading;
    std::unique_ptr<TraceHistory> loaded;
    std::unique_ptr<FileSlices> file;
    std::unique_ptr<RecordingReader> reader;
    // The rows as lines; kept with the review, for its pane.
    std::unique_ptr<TimedLog> lines;
    // Declared last and so destroyed first, before the members its step works on.
    StepRunner steps;
};

TraceControl::TraceControl(TForm& main) : m_main(main) {
    m_history.SetOriginMs(Clocks::UnixMs());
}

// Defined here because deleting the reviews needs the complete Review type, which the header only
// declares.
TraceControl::~TraceControl() = default;

void TraceControl::Value(const std::optional<int32_t>& value) {
    if (!value) return;
    m_history.Add(*value, TurnClock::UnixMs());
    if (m_live) m_live->View().Changed();
}

void TraceControl::Mark(const std::string& text) {
    m_history.AddMark(TraceHistory::KindOf(text), text, TurnClock::UnixMs());
    if (m_live) m_live->View().Changed();
}

void TraceControl::Wire(TraceWindow& window, TraceHistory* history) {
    window.CloseWith(m_main.Handle());
    window.OnOpenRecording = [this] { AskOpenRecording(); };
    TraceView& view = window.View();
    window.OnExportCsv = [this, &view] {
        const auto path = FileDialogs::AskSaveFileName("Export Trace As", {{"CSV file", "csv"}});
        if (!path || !view.History()) return;
        Files::WriteAtomically(
            *path, TraceCsv(*view.History(), view.RangeFrom(), view.RangeTo(), &Clocks::LocalTimeAt));
    };
    // Makes an export handler. Title, type and format are copied into it, as these parameters are
    // gone by the time it runs.
    const auto image = [&view](const char* title, FileDialogs::FileType type, TraceView::ImageFormat format) {
        return [&view, title, type, format] {
            const auto path = FileDialogs::AskSaveFileName(title, {type});
            if (path) Files::WriteAtomically(*path, view.ImageBytes(format));
        };
    };
    window.OnExportPng = image("Export Trace Image As", {"PNG image", "png"}, TraceView::ImageFormat::Png);
    window.OnExportSvg = image("Export Trace Image As", {"SVG image", "svg"}, TraceView::ImageFormat::Svg);
    // Null for a review: its history moves from loading to loaded, so OpenRecording installs a
    // depth handler that looks up both.
    if (history)
        window.OnDepth = [history, &view](uint64_t depth) {
            history->SetDepth(depth);
            view.Changed();
        };
}

void TraceControl::OpenLive() {
    if (!m_live) {
        m_live = std::make_unique<TraceWindow>("Trace");
        m_live->SetHistory(&m_history);
        m_live->ShowDepth(m_history.Depth());
        Wire(*m_live, &m_history);
        if (OnWindowMade) OnWindowMade(*m_live, true);
    }
    m_live->show();
    m_live->raise();
    m_live->activateWindow();
    m_live->View().Flush();
}

void TraceControl::AskOpenRecording() {
    const auto path = FileDialogs::AskOpenFileName("Open Recording", {{"Recording", "csv"}});
    if (path) OpenRecording(*path);
}

TraceWindow& TraceControl::OpenRecording(const std::string& path) {
    auto review = std::make_unique<Review>();
    review->path = path;
    // Opened before the window is made, so a file that cannot be opened throws with nothing shown.
    review->file = std::make_unique<FileSlices>(path);
    review->loading = std::make_unique<TraceHistory>();
    review->lines = std::make_unique<TimedLog>();
    review->reader = std::make_unique<RecordingReader>(path, *review->loading, review->lines.get());
    review->window = std::make_unique<TraceWindow>("Trace — " + BaseName(path));
    // The handlers below keep this reference. It stays valid when the pointer moves into
    // m_reviews, because the Review itself stays where it is.
    Review& r = *review;
    Wire(*r.window, nullptr);
    // A recording's depth is chosen before it is read again: its values are all in the file.
    r.window->ShowDepth(r.loading->Depth());
    r.window->OnCancelLoad = [this, &r] { EndLoad(r, "Load cancelled."); };
    // A review closed is done with: its values go, a load under way ends.
    r.window->OnClosed = [this, &r] {
        if (r.reader) EndLoad(r, "Load cancelled.");
        // Detached first, since the window was given a plain pointer to the history freed next.
        r.window->SetHistory(nullptr);
        r.loaded.reset();
    };
    r.window->OnDepth = [this, &r](uint64_t depth) {
        if (r.loaded) r.loaded->SetDepth(depth);
        if (r.loading) r.loading->SetDepth(depth);
        r.window->View().Changed();
    };
    r.window->SetHistory(nullptr);
    if (OnWindowMade) OnWindowMade(*r.window, false);
    r.window->SetProgress(0.0, "Reading " + BaseName(path) + "…");
    r.window->show();
    r.steps.Start([this, &r] {
        LoadStep(r);
        // EndLoad resets the reader, so this turns false once the load is over, however it ended.
        return r.reader != nullptr;
    });
    m_reviews.push_back(std::move(review));
    return *r.window;
}

void TraceControl::LoadStep(Review& r) {
    const auto until = std::chrono::steady_clock::now() + kStepTime;
    try {
        // At least one slice is read per step, so a slow disk still makes progress.
        do {
            const std::string slice = r.file->Read(kSliceBytes);
            if (slice.empty()) {
                r.reader->Finish();
                // Moved before EndLoad, which resets loading and shows what is in loaded.
                r.loaded = std::move(r.loading);
                EndLoad(r, {});
                return;
            }
            r.reader->Feed(slice);
        } while (std::chrono::steady_clock::now() < until);
    } catch (const RecordingError& error) {
        EndLoad(r, error.what());
        return;
    } catch (const EInOutError& error) {
        EndLoad(r, error.what());
        return;
    }
    // A size of 0 gives 1.0 instead of a division by zero; 3 MiB done of 12 MiB gives 0.25.
    const double share = r.file->Size() ? double(r.file->Done()) / double(r.file->Size()) : 1.0;
    r.window->SetProgress(share,
                          "Reading " + BaseName(r.path) + "… " + std::to_string(r.reader->Rows()) + " rows");
}

// An empty error means the file was read whole, and loaded must then be set. Any other text
// becomes the window's message.
void TraceControl::EndLoad(Review& r, const std::string& error) {
    r.steps.Stop();
    // Taken before the reader goes, for the summary below.
    const uint64_t rows = r.reader ? r.reader->Rows() : 0;
    r.reader.reset();
    r.file.reset();
    r.loading.reset();
    if (!error.empty()) {
        r.lines.reset();
        // Nothing of a refused file is shown as if it were good.
        r.window->SetProgress(std::nullopt, error);
        // A cancel is the operator's own choice and needs no box. It is known by its exact text,
        // so this must match the text OpenRecording's handlers pass.
        if (error != "Load cancelled.") ShowMessage("This recording cannot be shown.", error);
        return;
    }
    r.window->SetProgress(std::nullopt, BaseName(r.path) + ": " + std::to_string(rows) + " rows, " +
                                            std::to_string(r.loaded->Count()) + " values");
    r.window->SetHistory(r.loaded.get());
    // Everything the recording holds, at first.
    r.window->SetFollowWidth(std::nullopt);
    if (OnReviewLoaded) OnReviewLoaded(*r.window, *r.lines);
}

// k counts reviews in the order they were opened. A closed review keeps its place in the list, and
// a k past the end throws std::out_of_range.
TraceWindow& TraceControl::ReviewWindow(size_t k) const {
    return *m_reviews.at(k)->window;
}

const TraceHistory* TraceControl::ReviewHistory(size_t k) const {
    return m_reviews.at(k)->loaded.get();
}

bool TraceControl::Loading(size_t k) const {
    return m_reviews.at(k)->reader != nullptr;
}
