#pragma once

#include <optional>
#include <string>

// The console's options. Parsed before the window system is started, so that --help and --version
// work without a display.
struct CommandLine {
    std::string record;   // --record FILE: record replies from start-up
    bool append = false;  // --append: add to an existing recording instead of refusing it

    // --help and --version print and end the process with status 0; a usage error prints to standard
    // error and ends it with status 2.
    static CommandLine Parse(int argc, char** argv, const std::string& version);
};
