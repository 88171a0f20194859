#pragma once

struct CommandLine;

// --run: the window, unseen, runs a plan on the board at --port; a line per case and a summary go to
// standard output. Returns the exit status: 0 every case passed, 1 a case failed, 2 the plan could not
// run (refused, a port that would not open, a report that could not be written), with the reason on
// standard error. Call with the main window made and the message loop not yet running.
int RunPlanWithoutWindow(const CommandLine& options, const char* program);
