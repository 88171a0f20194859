#pragma once

#include <optional>
#include <string>
#include <vector>

// The console's options. Parsed before the window system is started, so that --help and --version
// work without a display.
struct CommandLine {
    std::string record;              // --record FILE: record replies from start-up
    bool append = false;             // --append: add to an existing recording instead of refusing it
    std::string run;                 // --run PLAN: run an exercise plan without a window and end
    std::string port;                // --port NAME: the port the plan's board is on (the first, when several)
    std::vector<std::string> ports;  // every --port, as given: names, or patterns with * and ?
    std::string address;             // --address ADDRESS: where the one --port board is reached
    int jobs = 0;                    // --jobs N: boards run at a time; 0 for all
    int baud = 9600;                 // --baud RATE
    std::string report;              // --report FILE: the plan's report, JUnit XML
    bool trace = false;              // --trace [FILE]: the trace window at start, or a recording in one
    std::string traceFile;

    // Several boards, or a wildcard that may stand for several: a batch of boards in one run.
    bool Batch() const;

    // --help and --version print and end the process with status 0; a usage error prints to standard
    // error and ends it with status 2.
    static CommandLine Parse(int argc, char** argv, const std::string& version);

    // A run without a window needs no display: Qt draws offscreen unless QT_QPA_PLATFORM names a platform.
    static void PreferOffscreen();
};
