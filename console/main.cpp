#include <cstdio>

#include "console/DataKeeping.h"
#include "console/Unit1.h"
#include "platform/eventloop/CommandLine.h"
#include "platform/controls/TApplication.h"

int main(int argc, char* argv[]) {
    const CommandLine options = CommandLine::Parse(argc, argv, TOLVANE_VERSION);
    TApplication application(argc, argv);
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        if (!options.record.empty()) {
            try {
                Form1->Keeping().StartRecording(options.record, options.append);
            } catch (const EInOutError& error) {
                // Asked for on the command line, so refused there: no window, no run that is not recorded.
                std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "tolvane-console", error.what());
                return 1;
            }
        }
        Application->EndOnTerminationSignals();
        Application->Run();
    } catch (...) {
        // The same box an event handler's error gets, out of memory included.
        Application->HandleException();
    }
    return 0;
}
