#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QProcess;
class QTimer;

// Another program run beside the event loop: its output taken a line at a time, its end reported from
// the loop. Nothing waits for it.
class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Each line of standard output, then of standard error, without its line end. A line longer than
    // kLineLimit is handed on in parts.
    std::function<void(const std::string& line)> OnOutputLine;
    std::function<void(const std::string& line)> OnErrorLine;
    // The exit status, or -1 when the program could not start or ended by a signal. Called once.
    std::function<void(int status)> OnEnded;

    void Start(const std::string& program, const std::vector<std::string>& arguments);
    // SIGTERM; SIGKILL when it has not ended after `grace` milliseconds.
    void Stop(int grace);
    bool Running() const { return m_running; }

    // This program's own executable.
    static std::string OwnProgram();

    static constexpr size_t kLineLimit = 4096;

private:
    void Take(bool errors);
    void Ended(int status);

    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QTimer> m_kill;
    std::string m_out;
    std::string m_err;
    bool m_running = false;
};
