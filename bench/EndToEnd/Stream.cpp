#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "EndToEnd/Common.h"
#include "EndToEnd/ReplyCheck.h"
#include "console/BoardTraffic.h"
#include "console/DataKeeping.h"
#include "console/TimedLogPane.h"
#include "console/TraceControl.h"
#include "console/Unit1.h"
#include "platform/views/LogView.h"
#include "platform/views/TimedLogView.h"
#include "platform/views/TraceWindow.h"

namespace EndToEnd {

namespace {
// Counts the timed log pane's draws, and those whose last line in sight was the newest line held: what
// the operator following the stream sees.
class PaneDraws : public QObject {
public:
    PaneDraws(TimedLogView& view, const TimedLog& log) : m_view(view), m_log(log) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && m_counting) {
            ++m_draws;
            const std::vector<uint64_t> shown = m_view.InSight();
            if (!shown.empty() && shown.back() + 1 == m_log.EndNumber()) ++m_newest;
        }
        return false;
    }
    bool m_counting = false;
    uint64_t m_draws = 0;
    uint64_t m_newest = 0;

private:
    TimedLogView& m_view;
    const TimedLog& m_log;
};

class GapProbe : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        const auto now = Clock::now();
        const double gap = Seconds(now - m_last) * 1000;
        if (gap > 12)
            std::fprintf(stderr, "gap %.1f ms after event %d to %s (%s); now event %d\n", gap, m_type,
                         m_class.c_str(), m_name.c_str(), int(e->type()));
        // Read again rather than reusing now, so the time spent printing is not charged to the
        // next gap.
        m_last = Clock::now();
        m_type = int(e->type());
        // The receiver may be deleted before the next event, so its names are copied and no
        // pointer is kept.
        m_class = o->metaObject()->className();
        m_name = o->objectName().toStdString();
        if (auto* t = qobject_cast<QTimer*>(o)) m_name = "interval " + std::to_string(t->interval());
        // False lets the event go on to its receiver; the probe only watches.
        return false;
    }
    Clock::time_point m_last = Clock::now();
    int m_type = 0;
    std::string m_class, m_name;
};
// What dd takes of the same board stream in `seconds`, in MB/s: the pty's own pace on this machine,
// measured in the same run as the console. Nothing on failure.
std::optional<double> DdMbPerSecondOnce(const Options& options, const QString& portDir, double seconds) {
    QStringList arguments = BoardArguments(portDir);
    arguments << "--stream"
              << "max";
    if (options.width != 6) arguments << "--stream-width" << QString::number(options.width);
    Board board;
    if (!board.Start(options.sim, arguments)) return std::nullopt;
    const QString port = portDir + "/BENCH";
    QProcess dd;
    // Raw, as the console sets the line; dd prints its count when interrupted.
    dd.start("sh",
             {"-c", "stty -F \"$1\" raw -echo && exec timeout -s INT \"$2\" dd if=\"$1\" of=/dev/null bs=1M",
              "sh", port, QString::number(seconds)});
    if (!dd.waitForFinished(static_cast<int>(seconds * 1000) + 10000)) return std::nullopt;
    // "123 bytes (123 B) copied, 10.0 s, 12.3 B/s"
    const QString report = QString::fromLocal8Bit(dd.readAllStandardError());
    const QRegularExpressionMatch match =
        QRegularExpression(R"((\d+) bytes .* copied, ([0-9.,]+) s)").match(report);
    if (!match.hasMatch()) {
        std::fprintf(stderr, "EndToEndBench: dd (exit %d) reported: %s\n", dd.exitCode(), qPrintable(report));
        return std::nullopt;
    }
    const double bytes = match.captured(1).toDouble();
    const double spent = QString(match.captured(2)).replace(',', '.').toDouble();
    return spent > 0 ? std::optional<double>(bytes / spent / 1e6) : std::nullopt;
}

// Now and then dd ends at its time with nothing printed (exit 124, about one run in five here): asked
// once more then.
std::optional<double> DdMbPerSecond(const Options& options, const QString& portDir, double seconds) {
    if (const std::optional<double> rate = DdMbPerSecondOnce(options, portDir, seconds)) return rate;
    return DdMbPerSecondOnce(options, portDir, seconds);
}
}  // namespace

int RunStream(const Options& options, const QString& portDir) {
    const bool soak = options.mode == Options::Mode::Soak;
    const bool paced = options.mode == Options::Mode::Baud;
    QStringList arguments = BoardArguments(portDir);
    arguments << "--stream"
              << "max"
              << "--count" << QString::number(options.count);
    if (paced) arguments << "--baud" << QString::number(options.baud);
    if (options.width != 6) arguments << "--stream-width" << QString::number(options.width);
    if (soak)
        arguments << "--soak"
                  << "--chunks"
                  << "--noise"
                  << "--seed" << QString::number(options.seed);

    std::optional<double> ddMbPerSecond;
    if (options.versusDd && !soak && !paced) {
        ddMbPerSecond = DdMbPerSecond(options, portDir, std::min(options.seconds, 20.0));
        if (!ddMbPerSecond) return 1;
    }

    std::optional<Board> board;
    board.emplace();
    ReplyCheck check(soak, !soak && !options.fullCheck);
    check.Attach();
    LatenessProbe lateness;
    if (!board->Start(options.sim, arguments)) return 1;

    GapProbe gaps;
    if (std::getenv("BENCH_GAPS")) QCoreApplication::instance()->installEventFilter(&gaps);
    if (!options.record.empty()) {
        try {
            Form1->Keeping().StartRecording(options.record, false);
        } catch (const Exception& error) {
            std::fprintf(stderr, "EndToEndBench: %s\n", error.what());
            return 1;
        }
    }
    if (options.focusLog) Form1->mmResponse->Handle()->setFocus(Qt::OtherFocusReason);
    std::unique_ptr<PaneDraws> paneDraws;
    if (options.timedLog) {
        Form1->Trace().OpenLive();
        TimedLogView* pane = Form1->TimedPane().Live();
        paneDraws = std::make_unique<PaneDraws>(*pane, Form1->Traffic().Log());
        pane->findChild<QWidget*>("lines")
            ->findChild<QWidget*>("qt_scrollarea_viewport")
            ->installEventFilter(paneDraws.get());
        QApplication::processEvents();
        paneDraws->m_counting = true;
    }
    // The trace's draws while the stream runs: how often, and the longest a value can wait for one.
    int tracePaintsAtStart = 0;
    int tracePaintsAtStop = 0;
    double traceGapMaxMs = 0;
    std::optional<Clock::time_point> traceDrawnAt;
    bool traceRunning = false;
    if (options.trace) {
        Form1->Trace().OpenLive();
        TraceWindow& window = *Form1->Trace().Live();
        window.SetFollowWidth(10'000);
        TraceView& trace = window.View();
        trace.OnDrawn = [&, panel = trace.OnDrawn] {
            panel();
            const Clock::time_point now = Clock::now();
            if (traceRunning && traceDrawnAt)
                traceGapMaxMs = std::max(traceGapMaxMs, Seconds(now - *traceDrawnAt) * 1000);
            traceDrawnAt = now;
        };
    }
    const double cpuStart = CpuSeconds();
    const Clock::time_point start = Clock::now();
    if (!OpenPort()) return 1;
    if (options.trace) {
        tracePaintsAtStart = Form1->Trace().Live()->View().Paints();
        traceRunning = true;
    }
    // A paced run measures CPU; with a recording it also shows what the disk costs the GUI thread.
    const bool probe = !paced || !options.record.empty();
    std::optional<StallWitness> witness;
    if (probe) {
        witness.emplace();
        lateness.Start();
    }

    struct Sample {
        double at;
        double rssMb;
        double heapMb;
        uint64_t frames;
    };
    std::vector<Sample> samples;
    samples.reserve(static_cast<size_t>(options.seconds / 5) + 2);
    QTimer sampler;
    sampler.setInterval(5000);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        samples.push_back({Seconds(Clock::now() - start), RssMb(), HeapInUseMb(), check.Frames()});
    });
    sampler.start();

    // Ends the run: when the board's count has all arrived, or when time is up; then the board is
    // frozen and what it already wrote is drained, so every frame it sent is accounted for.
    // Memory is meant to stay flat once the log holds all the lines it keeps.
    std::optional<double> logFullAt;
    int linesAtLogFull = 0;
    double rssAtLogFull = 0;
    double rssHighAfterLogFull = 0;
    // The trace keeps every value up to its depth by design: its growth is told apart from the rest.
    const auto traceMb = [] {
        return static_cast<double>(Form1->Trace().History().BytesHeld()) / (1024.0 * 1024.0);
    };
    double traceAtLogFull = 0;
    const auto watchLog = [&] {
        const double rss = RssMb();
        // Full as held: the view keeps no copy of the lines, and between two display ticks a fast stream
        // may have replaced every line it took in at the last.
        TStrings* log = Form1->mmResponse->Lines();
        // The timed log, fed whether its pane is open or not, is full too: at its depth, or at its bytes.
        const TimedLog& timed = Form1->Traffic().Log();
        const bool timedFull = timed.Size() >= timed.Depth() ||
                               timed.Bytes() + ReplyFramer::kMaxFrameLength + 1 > timed.MaxBytes();
        if (!logFullAt && timedFull &&
            (log->Count() >= log->MaxCount() ||
             log->Characters() + static_cast<qsizetype>(ReplyFramer::kMaxFrameLength) + 1 >
                 log->MaxCharacters())) {
            logFullAt = Seconds(Clock::now() - start);
            linesAtLogFull = log->Count();
            rssAtLogFull = rss;
            traceAtLogFull = traceMb();
        }
        if (logFullAt) rssHighAfterLogFull = std::max(rssHighAfterLogFull, rss);
    };

    // The operator reading points off the live trace: the mouse sweeps to and fro over the plot, 3 pixels
    // a move and up and down, 125 moves a second as a desktop delivers them.
    QTimer mouse;
    uint64_t mouseMoves = 0;
    if (options.mouse) {
        mouse.setInterval(8);
        QObject::connect(&mouse, &QTimer::timeout, [&] {
            QWidget* chart = Form1->Chart1->Handle();
            const PlotArea& plot = Form1->Chart1->Plot();
            const double phase = std::fmod(static_cast<double>(mouseMoves) * 3.0, 2 * plot.width);
            const QPointF at(plot.left + (phase < plot.width ? phase : 2 * plot.width - phase),
                             plot.top + plot.height / 2 +
                                 plot.height / 3 * std::sin(static_cast<double>(mouseMoves) / 20.0));
            QMouseEvent move(QEvent::MouseMove, at, chart->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QApplication::sendEvent(chart, &move);
            ++mouseMoves;
        });
        mouse.start();
    }

    QEventLoop loop;
    std::optional<Clock::time_point> stoppedAt;
    double cpuAtStop = 0;
    uint64_t bytesAtStop = 0;
    uint64_t framesAtStop = 0;
    const auto stop = [&] {
        if (paneDraws) paneDraws->m_counting = false;
        if (stoppedAt) return;
        stoppedAt = Clock::now();
        cpuAtStop = CpuSeconds();
        bytesAtStop = check.Bytes();
        framesAtStop = check.Frames();
        lateness.Stop();
        if (options.trace) tracePaintsAtStop = Form1->Trace().Live()->View().Paints();
        traceRunning = false;
        sampler.stop();
        mouse.stop();
        board->Pause();
    };
    QTimer watch;
    // Slow enough that the bench's own wake-ups stay out of the console's CPU figure; a paced run, which
    // measures a console that wakes about twenty times a second, looks once a second.
    watch.setInterval(paced ? 1000 : 250);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (!stoppedAt) watchLog();
        const bool allArrived = board->Streamed() && check.ValidOnWire() >= *board->Streamed();
        if (!stoppedAt && (allArrived || Seconds(now - start) >= options.seconds)) stop();
        if (stoppedAt && now - std::max(*stoppedAt, check.LastChunkAt()) > 500ms) loop.quit();
    });
    watch.start();
    loop.exec();
    watch.stop();

    const double active = Seconds(*stoppedAt - start);
    const double cpu = cpuAtStop - cpuStart;
    const double rssEnd = RssMb();
    check.CheckWholeLog();
    // What the operator's Ctrl+A, Ctrl+C costs on the log as it stands now.
    LogView* view = Form1->mmResponse->View();
    const Clock::time_point copyStart = Clock::now();
    view->SelectAll();
    view->CopySelection();
    const double copyMs = Seconds(Clock::now() - copyStart) * 1000;
    RecordingCheck recording;
    if (!options.record.empty()) {
        Form1->Keeping().StopRecording();
        recording = CheckRecording(options.record, check.Frames());
    }
    const std::optional<uint64_t> streamed = board->Streamed();
    const uint64_t sent = streamed.value_or(check.ValidOnWire());
    // Every valid frame the board sent must be logged, whatever hostile content came with it.
    const uint64_t lost = sent - std::min(sent, check.ValidLogged());
    // The pty's pace drifts with whatever else the machine does: dd reads it again after the console,
    // which is measured against the mean of the two.
    std::optional<double> ddAfter;
    if (ddMbPerSecond) {
        Form1->ComPort1->Close();
        board.reset();
        ddAfter = DdMbPerSecond(options, portDir, std::min(options.seconds, 20.0));
        if (!ddAfter) return 1;
    }
    const double ddMean = ddMbPerSecond && ddAfter ? (*ddMbPerSecond + *ddAfter) / 2 : 0;

    std::printf("mode: %s%s\n",
                soak    ? "soak"
                : paced ? "paced"
                        : "stream",
                options.record.empty() ? "" : ", recording");
    if (paced) std::printf("baud: %lu\n", options.baud);
    std::printf("frame_width: %zu characters\n", options.width);
    if (options.mouse) Print("mouse_moves_per_s", static_cast<double>(mouseMoves) / active);
    if (options.focusLog) std::printf("log_focused: %s\n", view->hasFocus() ? "yes" : "no");
    if (paneDraws) {
        Print("timed_log_draws_per_s", static_cast<double>(paneDraws->m_draws) / active);
        Print("timed_log_newest_shown_per_s", static_cast<double>(paneDraws->m_newest) / active);
        std::printf("timed_log_lines: %zu held of %" PRIu64 " added\n", Form1->Traffic().Log().Size(),
                    Form1->Traffic().Log().EndNumber());
    }
    Print("seconds", active, "s");
    std::printf("frames_sent: %" PRIu64 " (%s)\n", sent,
                streamed ? "board's count" : "read off the line after the board was frozen");
    std::printf("log_lines_added: %" PRIu64 "\n", check.Frames());
    std::printf("frames_plotted: %" PRIu64 "\n", check.Plotted());
    if (soak) {
        std::printf("valid_frames_on_line: %" PRIu64 "\n", check.ValidOnWire());
        std::printf("valid_frames_logged: %" PRIu64 "\n", check.ValidLogged());
    }
    std::printf("lost_frames: %" PRIu64 "\n", lost);
    std::printf("check: %s\n",
                !soak && !options.fullCheck
                    ? "count on the line per chunk; at the end the newest 40000 lines, the chart"
                    : "every chunk against the log and the chart");
    std::printf(
        "chunks: %" PRIu64 " (%.0f bytes each on average)\n", check.Chunks(),
        check.Chunks() ? static_cast<double>(check.Bytes()) / static_cast<double>(check.Chunks()) : 0.0);
    Print("frames_per_s", static_cast<double>(framesAtStop) / active);
    Print("mb_per_s", static_cast<double>(bytesAtStop) / active / 1e6, "MB/s");
    if (ddMbPerSecond && ddAfter) {
        Print("dd_before_mb_per_s", *ddMbPerSecond, "MB/s");
        Print("dd_after_mb_per_s", *ddAfter, "MB/s");
        Print("dd_mb_per_s", ddMean, "MB/s");
        Print("share_of_dd", static_cast<double>(bytesAtStop) / active / 1e6 / ddMean);
    }
    if (samples.size() >= 2) {
        double slowest = 1e300;
        for (size_t i = 1; i < samples.size(); ++i)
            slowest = std::min(slowest, static_cast<double>(samples[i].frames - samples[i - 1].frames) /
                                            (samples[i].at - samples[i - 1].at));
        Print("slowest_5s_frames_per_s", slowest);
    }
    if (probe) {
        Print("gui_lateness_p50", lateness.PercentileMs(50), "ms");
        Print("gui_lateness_p99", lateness.PercentileMs(99), "ms");
        Print("gui_lateness_max", lateness.MaxMs(), "ms");
        std::printf("gui_lateness_at_least_20_50_ms: %" PRIu64 " / %" PRIu64 " of %" PRIu64 " wake-ups\n",
                    lateness.CountAtLeastMs(20), lateness.CountAtLeastMs(50), lateness.Samples());
        const LatenessProbe::Split split = lateness.SplitBy(*witness);
        Print("machine_stall_max", witness->MaxMs(), "ms");
        std::printf("gui_wakeups_the_machine_delayed: %" PRIu64 " (worst %.1f ms)\n", split.machine,
                    split.machineMaxMs);
        Print("gui_lateness_max_own", split.ownMaxMs, "ms");
        std::printf("gui_worst_wakeups:\n");
        lateness.PrintWorst(*witness, 5);
    }
    if (options.trace) {
        Print("trace_values_held", double(Form1->Trace().History().Count()));
        Print("trace_frames_per_s", double(tracePaintsAtStop - tracePaintsAtStart) / active);
        // Values arrive all the time: the longest gap between draws (each drawing included) is the
        // longest a value waited to reach its pixel.
        Print("trace_draw_gap_max", traceGapMaxMs, "ms");
    }
    Print("cpu_seconds", cpu, "s");
    Print("cpu_percent_of_one_core", 100 * cpu / active, "%");
    Print("rss_peak", PeakRssMb(), "MB");
    Print("rss_end", rssEnd, "MB");
    double afterWarmLow = 1e300;
    double afterWarmHigh = 0;
    for (const Sample& sample : samples) {
        afterWarmLow = std::min(afterWarmLow, sample.rssMb);
        afterWarmHigh = std::max(afterWarmHigh, sample.rssMb);
    }
    if (!samples.empty()) {
        Print("rss_at_5s", samples.front().rssMb, "MB");
        Print("rss_growth_after_5s", std::max(afterWarmHigh, rssEnd) - samples.front().rssMb, "MB");
        std::string series;
        const size_t step = std::max<size_t>(1, samples.size() / 12);
        for (size_t i = 0; i < samples.size(); i += step) {
            char item[48];
            std::snprintf(item, sizeof item, " %.0fs=%.1f/%.1f", samples[i].at, samples[i].rssMb,
                          samples[i].heapMb);
            series += item;
        }
        std::printf("rss_mb_samples (resident/malloc in use):%s\n", series.c_str());
    }
    if (!options.record.empty()) {
        std::printf("recording_rows: %" PRIu64 "\n", recording.rows);
        Print("recording_mb", static_cast<double>(recording.bytes) / 1e6, "MB");
        Print("recording_mb_per_s", static_cast<double>(recording.bytes) / active / 1e6, "MB/s");
        std::printf("recording_check: %s\n",
                    recording.error.empty() ? "every frame, in order" : recording.error.c_str());
    }
    if (logFullAt) {
        std::printf("log_full_after: %.1f s (%d lines)\n", *logFullAt, linesAtLogFull);
        Print("rss_at_full_log", rssAtLogFull, "MB");
        Print("rss_growth_after_full_log", std::max(rssHighAfterLogFull, rssEnd) - rssAtLogFull, "MB");
        Print("trace_growth_after_full_log", traceMb() - traceAtLogFull, "MB");
    } else {
        std::printf("log_full_after: never (%d of %d lines)\n", Form1->mmResponse->Lines()->Count(),
                    Form1->mmResponse->Lines()->MaxCount());
    }
    std::printf("copy_all_lines: %d lines, %.1f ms\n", view->ShownCount(), copyMs);
    std::printf("check_errors: %" PRIu64 "\n", check.Errors());
    for (const std::string& error : check.FirstErrors()) std::printf("  %s\n", error.c_str());

    Verdict verdict;
    verdict.Require(check.Errors() == 0, "frames wrong or out of order");
    verdict.Require(lost == 0, "frames lost");
    verdict.Require(sent > 0, "nothing arrived");
    verdict.Require(recording.error.empty(), "recording wrong");
    // The trace drawing what comes at every read is allowed a core's 2 %.
    if (paced && options.baud <= 115200)
        verdict.AtMost("cpu_percent_of_one_core", 100 * cpu / active, options.trace ? 2 : 1, "%");
    if (options.trace && !paced && !soak) {
        verdict.AtLeast("trace_frames_per_s", double(tracePaintsAtStop - tracePaintsAtStart) / active, 30);
        verdict.Below("trace_draw_gap_max", traceGapMaxMs, 50, "ms");
    }
    if (!paced && !soak)
        verdict.AtLeast("mb_per_s", static_cast<double>(bytesAtStop) / active / 1e6, ddMbPerSecond ? 64 : 1,
                        "MB/s");
    if (ddMean > 0)
        verdict.AtLeast("share_of_dd", static_cast<double>(bytesAtStop) / active / 1e6 / ddMean, 0.8);
    if (probe) verdict.Below("gui_lateness_max_own", lateness.SplitBy(*witness).ownMaxMs, 50, "ms");
    verdict.Below("copy_all_lines_ms", copyMs, 100, "ms");
    if (logFullAt)
        verdict.AtMost("rss_growth_after_full_log_beside_trace",
                       std::max(rssHighAfterLogFull, rssEnd) - rssAtLogFull - (traceMb() - traceAtLogFull), 8,
                       "MB");
    return verdict.Finish();
}

}  // namespace EndToEnd
