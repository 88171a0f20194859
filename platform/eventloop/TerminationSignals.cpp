#include "platform/eventloop/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {
// Only async-signal-safe work in the handler: one byte into a pipe that the event loop watches.
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_seen = 0;

void OnSignal(int number) {
    if (g_seen) {
        ::signal(number, SIG_DFL);
        ::raise(number);
        return;
    }
    g_seen = 1;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}
}  // namespace

TerminationSignals::TerminationSignals() {
    // A later object reuses the pipe. If none can be made, both signals keep their former action.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        m_received = true;
        char byte = 0;
        while (::read(g_pipe[0], &byte, 1) > 0) {
        }
        if (OnReceived) {
            OnReceived();
            return;
        }
        // Ends every running loop, a modal box's included.
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

bool TerminationSignals::Pending() {
    return g_seen != 0;
}

TerminationSignals::~TerminationSignals() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
}
