// The real console window receiving a simulated board over a pseudo-terminal: throughput, losses and
// order, GUI lateness, memory and CPU. Prints figures as "key: value" lines and ends with a RESULT line;
// the exit status is non-zero when a frame went missing or out of order.
//
//   EndToEndBench [--seconds S] [--count N]      value frames as fast as the console reads them
//                 [--versus-dd]                  dd reading the same stream first, for comparison
//   EndToEndBench --idle S                       port open, board silent: CPU used
//   EndToEndBench --network socket|rfc2217 [--seconds S]   the board behind ser2net on 127.0.0.1: the
//                 console's rate beside socat's, and click to wire meanwhile; with --idle, idle over it
//   EndToEndBench --waiting S                    board unplugged, AutoRepeat on: CPU used while waiting
//   EndToEndBench --baud 115200 [--seconds S]    board paced at a real line rate: CPU used
//   EndToEndBench --startup [--runs N]           process start to first frame, against MinimalWindow
//   EndToEndBench --soak [--seconds S]           hostile stream: every valid frame accounted for
//   EndToEndBench --record FILE [--seconds S]    value frames as fast as read, recorded to FILE (new),
//                                                whose rows are then checked against the board's sequence
//   EndToEndBench --batch N [--seconds S]        a plan over one board, then over N behind one ser2net,
//                                                each streaming at 115200 baud: time, CPU, memory
//   --mouse (with the stream modes)              the mouse sweeps over the chart, 125 moves a second
//   common: --sim PATH, --minimal PATH, --seed N
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "EndToEnd/Common.h"
#include "platform/controls/TApplication.h"

using namespace EndToEnd;

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (options.mode == Options::Mode::StartupChild) return RunStartupChild(argv[0]);
    PrintMachine();
    if (options.mode == Options::Mode::Startup) return RunStartup(options);

    QTemporaryDir portDir;
    if (!portDir.isValid()) {
        std::fprintf(stderr, "EndToEndBench: no temporary port folder\n");
        return 1;
    }
    setenv("TOLVANE_PORT_DIR", portDir.path().toLocal8Bit().constData(), 1);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    TApplication application(qtArgc, qtArgv);
    // The consoles it starts are the ones measured: no window of its own.
    if (options.mode == Options::Mode::Batch) return RunRackBatch(options, portDir.path());
    if (!ShowWindow()) {
        std::fprintf(stderr, "EndToEndBench: the main window was never exposed\n");
        return 1;
    }
    const bool idle = options.mode == Options::Mode::Idle || options.mode == Options::Mode::Waiting;
    const bool network = !options.network.empty() && options.mode == Options::Mode::Stream;
    const int status = options.mode == Options::Mode::Opens ? RunNetworkOpens(options, portDir.path())
                       : idle                               ? RunIdle(options, portDir.path())
                       : network                            ? RunNetworkStream(options, portDir.path())
                                                            : RunStream(options, portDir.path());
    std::fflush(stdout);
    return status;
}
