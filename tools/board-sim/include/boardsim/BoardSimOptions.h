#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::boardsim {

// Longest time away an unplug may ask for, in ms.
inline constexpr unsigned kMaxReplugAfterMs = 3'600'000;

struct BoardSimOptions {
    std::string name = "COM1";
    std::string portDir;  // empty: TOLVANE_PORT_DIR, XDG_RUNTIME_DIR or /tmp fallback
    bool registerLink = true;
    unsigned long baud = 0;  // 0: unpaced
    bool chunks = false;
    bool noise = false;
    bool stream = false;
    double streamRate = 0.0;        // frames/s; 0 with stream: as fast as the pty takes them
    std::uint64_t streamCount = 0;  // 0: unlimited
    bool streamCrlf = false;
    std::size_t streamWidth = 6;  // characters of a stream frame before its CR
    unsigned soakPercent = 0;     // 0: off
    std::uint64_t seed = 1;
    bool exitOnStdinEof = false;
    std::string device;          // non-empty: serve this existing tty instead of a pty, without a link
    bool stdinCommands = false;  // "unplug [MS]" and "plug" lines on stdin
    unsigned replugAfterMs = 0;  // 0: an unplug without a delay lasts until a plug
};

struct BoardSimArgs {
    BoardSimOptions options;
    bool help = false;
    bool version = false;
    std::string error;  // non-empty: the command line was rejected
};

// args excludes argv[0].
BoardSimArgs parseBoardSimArgs(const std::vector<std::string>& args);
const char* boardSimUsage();
// One line, "tolvane-board-sim" and the project's version.
const char* boardSimVersion();

}  // namespace tolvane::boardsim
