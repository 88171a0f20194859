#include <cstdio>

#include "console/BatchRun.h"
#include "console/DataKeeping.h"
#include "console/HeadlessRun.h"
#include "console/TraceControl.h"
#include "console/Unit1.h"
#include "platform/controls/TApplication.h"
#include "platform/network/ServiceBrowser.h"
#include "platform/startup/CommandLine.h"

namespace {
constexpr int kDiscoveryAfterMs = 300;
}

int main(int argc, char* argv[]) {
    const CommandLine options = CommandLine::Parse(argc, argv, TOLVANE_VERSION);
    const bool headless = !options.run.empty();
    if (headless) CommandLine::PreferOffscreen();
    TApplication application(argc, argv);
    const char* program = argc > 0 ? argv[0] : "tolvane-console";
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        const bool batch = headless && options.Batch();
        // A batch records in the boards' own runs.
        if (!options.record.empty() && !batch) {
            try {
                Form1->Keeping().StartRecording(options.record, options.append);
            } catch (const EInOutError& error) {
                // Asked for on the command line, so refused there: no window, no run that is not recorded.
                std::fprintf(stderr, "%s: %s\n", program, error.what());
                return headless ? 2 : 1;
            }
        }
        Application->EndOnTerminationSignals();
        if (batch) return RunPlanOnBoards(options, Form1->Discovery(), program);
        if (headless) return RunPlanWithoutWindow(options, program);
        // The advertised boards are asked for once the window is up, so that Setup lists them when opened.
        Form1->Discovery().StartAfter(kDiscoveryAfterMs);
        if (!options.traceFile.empty()) {
            try {
                Form1->Trace().OpenRecording(options.traceFile);
            } catch (const EInOutError& error) {
                std::fprintf(stderr, "%s: %s\n", program, error.what());
                return 1;
            }
        } else if (options.trace) {
            Form1->Trace().OpenLive();
        }
        Application->Run();
    } catch (...) {
        if (headless) {
            // No box where nobody looks.
            try {
                throw;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s: %s\n", program, error.what());
            } catch (...) {
                std::fprintf(stderr, "%s: failed\n", program);
            }
            return 2;
        }
        // The same box an event handler's error gets, out of memory included.
        Application->HandleException();
    }
    return 0;
}
