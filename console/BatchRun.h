#pragma once

class ServiceBrowser;
struct CommandLine;

// --run with several boards (--port given again, or with * and ?): each board is run by a process of
// its own, as --run runs one, side by side, at most --jobs at a time. Their lines go to standard output
// with the board's name first, then a table of the boards; --report gathers their reports into one
// file, --record names a folder for a recording per board. Returns the exit status: 0 every case on
// every board passed, 1 a case failed, 2 a board did not run to its end or the batch could not start.
// discovery is asked which boards the network advertises when a pattern may stand for them. Call with
// the message loop not yet running.
int RunPlanOnBoards(const CommandLine& options, ServiceBrowser& discovery, const char* program);
