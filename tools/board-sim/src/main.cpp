/*
 * Runs the simulator as a process: parses the arguments, opens the board, announces it and stays
 * in run until it ends. Signals reach the board through the global g_sim pointer, which is set
 * only while the board can take requests. The exit status is 2 for bad arguments, 1 if opening
 * fails, and otherwise what run returns.
 */
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "boardsim/BoardSim.h"
#include "boardsim/BoardSimOptions.h"

namespace {

std::atomic<tolvane::boardsim::BoardSim*> g_sim{nullptr};

void onSignal(int signal) {
    auto* sim = g_sim.load();
    if (sim == nullptr) {
        return;
    }
    if (signal == SIGUSR1) {
        sim->requestUnplug();
    } else if (signal == SIGUSR2) {
        sim->requestPlug();
    } else {
        sim->requestStop();
    }
}

void installHandlers() {
    // Zero initialisation leaves sa_flags without SA_RESTART, so a signal can interrupt a blocking
    // call with EINTR.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) {
        sigaction(signal, &action, nullptr);
    }
    // stdout may be a pipe whose reader went away; that must not kill us before the link is removed.
    std::signal(SIGPIPE, SIG_IGN);
}

void printLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is fully buffered, so without the flush a script waiting for the ready line
    // would not see it.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolvane::boardsim;

    const BoardSimArgs args = parseBoardSimArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (args.help) {
        std::fputs(boardSimUsage(), stdout);
        return 0;
    }
    if (args.version) {
        std::fputs(boardSimVersion(), stdout);
        return 0;
    }
    if (!args.error.empty()) {
        std::fprintf(stderr, "tolvane-board-sim: %s\nTry 'tolvane-board-sim --help'.\n", args.error.c_str());
        return 2;
    }

    int status = 0;
    {
        BoardSim sim(args.options);
        // The pointer is stored before the handlers go in, so the first signal already finds the
        // board. It is cleared before sim is destroyed at the end of this block, because the
        // handlers stay installed and would otherwise use a dead object.
        g_sim.store(&sim);
        installHandlers();
        std::string error;
        if (!sim.open(error)) {
            g_sim.store(nullptr);
            std::fprintf(stderr, "tolvane-board-sim: %s\n", error.c_str());
            return 1;
        }
        printLine(sim.announcement());
        sim.setStatusSink(printLine);
        status = sim.run();
        g_sim.store(nullptr);
        if (status != 0) {
            std::fprintf(stderr, "tolvane-board-sim: stopped: %s\n", sim.error().c_str());
        }
    }
    return status;
}
