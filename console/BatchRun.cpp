#include "console/BatchRun.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/AdvertisedPorts.h"
#include "link/ServiceAdvert.h"
#include "plans/BoardBatch.h"
#include "platform/controls/TApplication.h"
#include "platform/eventloop/ChildProcess.h"
#include "platform/files/Files.h"
#include "platform/files/TemporaryFolder.h"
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

void Print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

class Batch {
public:
    Batch(const CommandLine& options, const std::string& program, const std::vector<std::string>& boards,
          std::string reports)
        : m_options(options), m_program(program), m_reports(std::move(reports)) {
        for (const std::string& board : boards) {
            auto run = std::make_unique<Board>();
            run->outcome.board = board;
            run->outcome.address = PortRegistry::NetworkAddressOf(board);
            m_boards.push_back(std::move(run));
        }
    }

    void Start() {
        m_start = Clock::now();
        const size_t most = m_options.jobs > 0 ? static_cast<size_t>(m_options.jobs) : m_boards.size();
        while (m_next < m_boards.size() && m_running < most) StartNext();
    }

    // Every board is asked to end; those not started yet are not.
    void Stop() {
        m_stopping = true;
        for (; m_next < m_boards.size(); ++m_next)
            m_boards[m_next]->outcome.error = "stopped before it started";
        for (auto& board : m_boards)
            if (board->process.Running()) board->process.Stop(kStopGrace);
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
        std::string lastError;
        Clock::time_point start;
    };

    std::string ReportOf(size_t index) const { return m_reports + "/" + std::to_string(index) + ".xml"; }

    void StartNext() {
        const size_t index = m_next++;
        Board& board = *m_boards[index];
        const std::string& name = board.outcome.board;
        std::vector<std::string> arguments = {"--run",    m_options.run,  "--port",
                                              name,       "--baud",       std::to_string(m_options.baud),
                                              "--report", ReportOf(index)};
        // The board's own run does not look again for what the network advertised here.
        if (IsAdvertisedName(name))
            if (const std::string address = PortRegistry::Advertised().AddressOf(name); !address.empty())
                arguments.insert(arguments.end(), {"--address", address});
        if (!m_options.record.empty()) {
            std::string folder = m_options.record;
            if (folder.back() != '/') folder += '/';
            arguments.insert(arguments.end(), {"--record", folder + BoardBatch::FileNameFor(name) + ".csv"});
            if (m_options.append) arguments.push_back("--append");
        }
        board.process.OnOutputLine = [name](const std::string& line) { Print(name + "  " + line); };
        const std::string prefix = m_self + ": ";
        board.process.OnErrorLine = [this, &board, prefix](const std::string& line) {
            std::string text =
                line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line;
            if (text.empty()) return;
            std::fprintf(stderr, "%s: %s: %s\n", m_program.c_str(), board.outcome.board.c_str(),
                         text.c_str());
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
        if (status == 2) {
            outcome.error = board.lastError.empty() ? "could not run" : board.lastError;
        } else if (status != 0 && status != 1) {
            outcome.error = m_stopping ? "stopped" : "its run ended abnormally";
        } else if (!outcome.suite) {
            outcome.error = "its report could not be read";
        }
        if (!outcome.error.empty()) Print(outcome.board + "  ERROR  " + outcome.error);
        if (!m_stopping && m_next < m_boards.size()) StartNext();
        EndWhenDone();
    }

    void EndWhenDone() {
        if (Done()) Application->Terminate();
    }

    const CommandLine& m_options;
    const std::string m_program;
    const std::string m_self = ChildProcess::OwnProgram();
    const std::string m_reports;
    std::vector<std::unique_ptr<Board>> m_boards;
    size_t m_next = 0;
    size_t m_running = 0;
    bool m_stopping = false;
    Clock::time_point m_start = Clock::now();
};

}  // namespace

int RunPlanOnBoards(const CommandLine& options, ServiceBrowser& discovery, const char* program) {
    const auto refuse = [program](const std::string& reason) {
        std::fprintf(stderr, "%s: %s\n", program, reason.c_str());
        return 2;
    };
    Application->OnException = [program](const Exception& error) {
        std::fprintf(stderr, "%s: %s\n", program, error.Message().c_str());
    };
    std::unique_ptr<TemporaryFolder> reports;
    try {
        reports = std::make_unique<TemporaryFolder>();
    } catch (const Exception& error) {
        return refuse(error.Message());
    }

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
            if (!unmatched.empty()) refusal = "no port matches " + unmatched;
            if (refusal.empty()) batch = std::make_unique<Batch>(options, program, boards, reports->Path());
        } catch (const Exception& error) {
            refusal = error.Message();
        }
        if (!batch) {
            Application->Terminate();
            return;
        }
        batch->Start();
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
    if (BoardBatch::MayNameAdvertised(options.ports)) {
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
    discovery.OnSettled = nullptr;
    if (!refusal.empty()) return refuse(refusal);
    if (!batch) return refuse("stopped while looking for boards on the network");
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
