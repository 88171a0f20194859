#include "console/BatchRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/PlanControl.h"
#include "link/AdvertisedPorts.h"
#include "link/ServiceAdvert.h"
#include "plans/BoardBatch.h"
#include "plans/PlanReader.h"
#include "plans/ShownName.h"
#include "platform/controls/TApplication.h"
#include "platform/eventloop/ChildProcess.h"
#include "platform/eventloop/WakeGrid.h"
#include "platform/files/Files.h"
#include "platform/files/TemporaryFolder.h"
#include "platform/files/WriteChecks.h"
#include "platform/network/ServiceBrowser.h"
#include "platform/serial/ComErrors.h"
#include "platform/serial/PortRegistry.h"
#include "platform/startup/CommandLine.h"

namespace {

using Clock = std::chrono::steady_clock;

// A board's report is a few lines per case; far more is not one.
constexpr size_t kReportLimit = 64 << 20;
// A board asked to stop has this long before it is killed, so that the whole batch ends within a second.
constexpr int kStopGrace = 800;
// Past the batch's time, a board that has not ended by itself (its own time, given on its command line,
// ends a little later: it started later) is stopped after this long.
constexpr int kTimeoutGrace = 2000;

// Flushed line by line, so a reader on a pipe sees progress while the boards still run.
void Print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// A name as the port list shows it, or as written in ser2net's configuration when nothing here has it.
std::string AdvertisedNameOf(const std::string& name) {
    if (!IsAdvertisedName(name) && PortRegistry::FoundLocally(name)) return {};
    return AdvertisedFormOf(name);
}

class Batch {
public:
    // `recordings`: each board's recording, or none.
    Batch(const CommandLine& options, const std::string& program, const std::vector<std::string>& boards,
          const std::vector<std::string>& recordings, std::string reports)
        : m_options(options), m_program(program), m_reports(std::move(reports)) {
        for (size_t k = 0; k < boards.size(); ++k) {
            auto run = std::make_unique<Board>();
            run->outcome.board = boards[k];
            run->outcome.address = PortRegistry::NetworkAddressOf(boards[k]);
            run->advertised = AdvertisedNameOf(boards[k]);
            run->recording = k < recordings.size() ? recordings[k] : std::string();
            m_boards.push_back(std::move(run));
        }
    }

    // `deadline`: when the batch's time is up, if it has one.
    void Start(std::optional<Clock::time_point> deadline) {
        m_start = Clock::now();
        m_deadline = deadline;
        while (m_next < m_boards.size() && m_running < static_cast<size_t>(std::max(1, m_options.jobs)))
            StartNext();
    }

    // The batch's time is up: boards not started yet are not, and the running ones end by their own
    // time (their reports written), or are stopped.
    void TimeUp() {
        m_timedOut = true;
        for (; m_next < m_boards.size(); ++m_next) {
            BoardBatch::Outcome& outcome = m_boards[m_next]->outcome;
            outcome.error = "timed out before it started";
            Print(ShownName(outcome.board) + "  ERROR  " + outcome.error);
        }
        m_late.StartIn(kTimeoutGrace);
        EndWhenDone();
    }

    // Every board is asked to end; those not started yet are not.
    void Stop() {
        // Set before any child is asked to stop, so that Ended starts no further board and reports
        // an abnormal status as "stopped".
        m_stopping = true;
        // Moving m_next to the end is also what lets Done become true.
        for (; m_next < m_boards.size(); ++m_next)
            m_boards[m_next]->outcome.error = "stopped before it started";
        for (auto& board : m_boards)
            if (board->process.Running()) board->process.Stop(kStopGrace);
        // With no child running, no Ended would come to finish the batch.
        EndWhenDone();
    }

    bool Done() const { return m_running == 0 && m_next == m_boards.size(); }
    Clock::duration Time() const { return Clock::now() - m_start; }

    std::vector<BoardBatch::Outcome> Outcomes() const {
        std::vector<BoardBatch::Outcome> outcomes;
        for (const auto& board : m_boards) outcomes.push_back(board->outcome);
        return outcomes;
    }

private:
    struct Board {
        BoardBatch::Outcome outcome;
        ChildProcess process;
        std::string recording;
        // The name the network advertises it by, when that is where it is: its address goes to its run.
        std::string advertised;
        std::string lastError;
        Clock::time_point start;
    };

    // Named by index, so a board's name need not be fit for a file name here.
    std::string ReportOf(size_t index) const { return m_reports + "/" + std::to_string(index) + ".xml"; }

    void StartNext() {
        const size_t index = m_next++;
        Board& board = *m_boards[index];
        const std::string& name = board.outcome.board;
        std::vector<std::string> arguments = {"--run",    m_options.run,  "--port",
                                              name,       "--baud",       std::to_string(m_options.baud),
                                              "--report", ReportOf(index)};
        if (m_deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - Clock::now());
            arguments.insert(arguments.end(),
                             {"--timeout", std::to_string(std::max<long long>(1, left.count())) + "ms"});
        }
        // The board's own run does not look again for what the network advertised here.
        if (!board.advertised.empty())
            if (const std::string address = PortRegistry::Advertised().AddressOf(board.advertised);
                !address.empty()) {
                arguments.insert(arguments.end(), {"--address", address});
                board.outcome.address = address;
            }
        if (!board.recording.empty()) {
            arguments.insert(arguments.end(), {"--record", board.recording});
            if (m_options.append) arguments.push_back("--append");
        }
        // A name may come from a folder anyone can fill, or from the network: never raw to a terminal.
        // The board's own lines too, as its run may print what it was sent.
        const std::string shown = ShownName(name);
        board.process.OnOutputLine = [shown](const std::string& line) {
            Print(shown + "  " + ShownName(line));
        };
        const std::string prefix = m_self + ": ";
        board.process.OnErrorLine = [this, &board, prefix, shown](const std::string& line) {
            std::string text =
                line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line;
            if (text.empty()) return;
            std::fprintf(stderr, "%s: %s: %s\n", m_program.c_str(), shown.c_str(), ShownName(text).c_str());
            board.lastError = std::move(text);
        };
        board.process.OnEnded = [this, index](int status) { Ended(index, status); };
        board.start = Clock::now();
        ++m_running;
        board.process.Start(m_self, arguments);
    }

    void Ended(size_t index, int status) {
        Board& board = *m_boards[index];
        BoardBatch::Outcome& outcome = board.outcome;
        outcome.time = Clock::now() - board.start;
        --m_running;
        try {
            outcome.suite = BoardBatch::ReadSuite(Files::ReadAll(ReportOf(index), kReportLimit));
        } catch (const EInOutError&) {
            // No report: the board did not get as far as one.
        }
        // Its own time ran out with the batch's: said as the batch's, not as the rest the board had.
        if (status == 2 && m_timedOut && board.lastError.rfind("timed out", 0) == 0) {
            outcome.error = "timed out after " + m_options.timeoutText;
        } else if (status == 2) {
            outcome.error = board.lastError.empty() ? "could not run" : board.lastError;
        } else if (status != 0 && status != 1) {
            outcome.error = m_stopping ? "stopped" : "its run ended abnormally";
        } else if (!outcome.suite) {
            outcome.error = "its report could not be read";
        }
        if (!outcome.error.empty()) Print(ShownName(outcome.board) + "  ERROR  " + ShownName(outcome.error));
        if (!m_stopping && m_next < m_boards.size()) StartNext();
        EndWhenDone();
    }

    void EndWhenDone() {
        if (!Done()) return;
        m_late.Stop();
        Application->Terminate();
    }

    void StopLate() {
        for (auto& board : m_boards)
            if (board->process.Running()) board->process.Stop(kStopGrace);
    }

    const CommandLine& m_options;
    const std::string m_program;
    const std::string m_self = ChildProcess::OwnProgram();
    const std::string m_reports;
    std::vector<std::unique_ptr<Board>> m_boards;
    size_t m_next = 0;
    size_t m_running = 0;
    bool m_stopping = false;
    bool m_timedOut = false;
    Clock::time_point m_start = Clock::now();
    std::optional<Clock::time_point> m_deadline;
    WakeGrid::Wake m_late{WakeGrid::Order::Reads, [this] { StopLate(); }};
};

// "--port 'A*' --port B", as the operator gave them.
std::string Patterns(const std::vector<std::string>& patterns) {
    std::string text;
    for (const std::string& pattern : patterns)
        text += (text.empty() ? "--port '" : " --port '") + pattern + "'";
    return ShownName(text);
}

}  // namespace

int RunPlanOnBoards(const CommandLine& options, ServiceBrowser& discovery, const char* program) {
    const auto refuse = [program](const std::string& reason) {
        std::fprintf(stderr, "%s: %s\n", program, reason.c_str());
        return 2;
    };
    Application->OnException = [program](const Exception& error) {
        std::fprintf(stderr, "%s: %s\n", program, error.Message().c_str());
    };
    // What the batch needs besides its boards is checked before any board runs: a refusal then comes
    // at once, not after every board. Each board's run reads the plan again.
    std::string folder = options.record;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::unique_ptr<TemporaryFolder> reports;
    try {
        PlanControl::Read(options.run);
        if (!options.report.empty()) WriteChecks::CheckReplaceable(options.report);
        if (!folder.empty()) WriteChecks::CheckFolder(folder);
        reports = std::make_unique<TemporaryFolder>();
    } catch (const PlanError& error) {
        return refuse(std::string("plan refused: ") + error.what());
    } catch (const Exception& error) {
        return refuse(error.Message());
    }
    const auto deadline = options.timeout.count() > 0
                              ? std::optional<Clock::time_point>(Clock::now() + options.timeout)
                              : std::nullopt;

    // The boards are matched once the network has said which it advertises: a pattern may stand for them.
    std::unique_ptr<Batch> batch;
    std::string refusal;
    bool stopped = false;
    const auto begin = [&] {
        if (batch || stopped) return;
        try {
            std::string unmatched;
            const std::vector<std::string> boards =
                BoardBatch::Boards(options.ports, PortRegistry::PortNames(), unmatched);
            if (!unmatched.empty()) refusal = "no port matches " + ShownName(unmatched);
            // Anyone on the network may advertise names that match: a bound the operator can raise.
            if (refusal.empty() && boards.size() > static_cast<size_t>(options.maxBoards))
                refusal = Patterns(options.ports) + " brings in " + std::to_string(boards.size()) +
                          " boards, more than " + std::to_string(options.maxBoards) + ": give --max-boards " +
                          std::to_string(boards.size()) + " to run them all";
            // Each board's recording, refused before any board runs when it is there already.
            std::vector<std::string> recordings;
            for (size_t k = 0; refusal.empty() && !folder.empty() && k < boards.size(); ++k) {
                recordings.push_back(folder + BoardBatch::FileNameFor(boards[k]) + ".csv");
                WriteChecks::CheckNewFile(recordings.back(), options.append);
            }
            if (refusal.empty())
                batch = std::make_unique<Batch>(options, program, boards, recordings, reports->Path());
        } catch (const Exception& error) {
            refusal = error.Message();
        }
        if (!batch) {
            Application->Terminate();
            return;
        }
        batch->Start(deadline);
        if (batch->Done()) Application->Terminate();
    };
    // Every board is asked to stop, and the loop ends once they all have.
    Application->StopOnTerminationSignals([&] {
        stopped = true;
        if (batch)
            batch->Stop();
        else
            Application->Terminate();
    });
    bool timedOut = false;
    WakeGrid::Wake timeUp(WakeGrid::Order::Reads, [&] {
        timedOut = true;
        if (batch)
            batch->TimeUp();
        else
            Application->Terminate();
    });
    if (deadline) timeUp.StartIn(static_cast<int>(options.timeout.count()));
    // A plain name found nowhere here may be one the network advertises.
    const bool browse = BoardBatch::MayNameAdvertised(options.ports) ||
                        std::any_of(options.ports.begin(), options.ports.end(), [](const std::string& port) {
                            return !BoardBatch::HasWildcard(port) && !PortRegistry::FoundLocally(port);
                        });
    if (browse) {
        discovery.OnSettled = begin;
        try {
            discovery.Start();
        } catch (const Exception& error) {
            discovery.OnSettled = nullptr;
            return refuse(error.Message());
        }
        Application->Run();
    } else {
        begin();
        if (batch && !batch->Done()) Application->Run();
    }
    timeUp.Stop();
    discovery.OnSettled = nullptr;
    if (!refusal.empty()) return refuse(refusal);
    if (!batch)
        return refuse((timedOut ? "timed out after " + options.timeoutText : std::string("stopped")) +
                      " while looking for boards on the network");
    const std::vector<BoardBatch::Outcome> outcomes = batch->Outcomes();
    // Apart: GCC 12 warns of an overlap, falsely, in "\n" + a temporary string at -O2.
    std::fputs("\n", stdout);
    std::fputs(BoardBatch::Table(outcomes).c_str(), stdout);
    std::fflush(stdout);
    if (!options.report.empty()) {
        try {
            Files::WriteAtomically(options.report, BoardBatch::JUnit(outcomes, batch->Time()));
        } catch (const Exception& error) {
            return refuse(error.Message());
        }
    }
    return BoardBatch::ExitStatus(outcomes);
}
