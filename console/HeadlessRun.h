#pragma once

#include <string>

struct CommandLine;

// --run: the window, unseen, runs a plan on the board at --port; a line per case and a summary go to
// standard output. Returns the exit status: 0 every case passed, 1 a case failed, 2 the plan could not
// run (refused, a report or recording that could not be written, a port that would not open, stopped,
// timed out), with the reason on standard error. The plan, the report's place and the recording's are
// checked before the port is touched; the recording is made once the port is open. Call with the main
// window made and the message loop not yet running.
int RunPlanWithoutWindow(const CommandLine& options, const char* program);

// --check: reads and checks the plan at `path`, needing neither board nor window. Returns 0, or 2 with
// "file:line: reason" (or why the file could not be read) on standard error.
int CheckPlanFile(const std::string& path, const char* program);
