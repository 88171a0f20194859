#include "platform/controls/TApplication.h"

#include <QApplication>
#include <cctype>
#include <csignal>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/controls/MessageBoxes.h"
#include "platform/controls/TForm.h"
#include "platform/eventloop/Clocks.h"
#include "platform/eventloop/OperatorInput.h"
#include "platform/eventloop/TerminationSignals.h"
#include "platform/startup/FillsOnCallingThread.h"
#include "platform/startup/FontConfigWarmUp.h"
#include "platform/startup/Utf8Locale.h"
#include "platform/startup/X11PluginPreload.h"

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv) {
#if defined(__GLIBC__)
    // The log's text buffer is megabytes and is replaced every few thousand lines. glibc's adaptive
    // threshold soon moves blocks of that size from mmap into the heap, where each replacement leaves
    // a hole, and the resident size creeps up for minutes after the log is full. A fixed threshold
    // keeps them mapped and returned whole when freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    PreferUtf8Locale();
    // A recording or report may go into a pipe: a reader that has gone is a write error to report, not
    // a signal that ends the console with the log unsaved.
    std::signal(SIGPIPE, SIG_IGN);
    KeepFillsOnCallingThread();
    if (!QApplication::instance()) {
        PreloadX11Plugin(argc, argv);
        // Read while the application object connects to the display, and waited for before the first
        // window's text needs it: if Qt came to it first, it would read it again beside the thread.
        const FontConfigWarmUp fonts;
        m_qtApplication = std::make_unique<QApplication>(argc, argv);
    }
    m_title = TitleFromProgramPath(argc > 0 && argv[0] ? argv[0] : "");
    m_input = std::make_unique<OperatorInput>();
    QApplication::instance()->installEventFilter(m_input.get());
    Application = this;
}

TApplication::~TApplication() {
    DestroyForms();
    if (Application == this) Application = nullptr;
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
    m_forms.push_back(std::move(form));
}

void TApplication::Run() {
    if (TForm* main = MainForm()) {
        main->Show();
        QApplication::exec();
    }
}

void TApplication::Terminate() {
    QApplication::quit();
}

void TApplication::EndOnTerminationSignals() {
    if (!m_signals) m_signals = std::make_unique<TerminationSignals>();
}

void TApplication::StopOnTerminationSignals(std::function<void()> stop) {
    EndOnTerminationSignals();
    m_signals->OnReceived = std::move(stop);
}

bool TApplication::EndedBySignal() const {
    return m_signals && m_signals->Received();
}

void TApplication::DestroyForms() {
    while (!m_forms.empty()) m_forms.pop_back();
}

void TApplication::HandleException() noexcept {
    // With a box already up the press, if any, is on that box and not the cause.
    if (!m_errorBoxOpen) m_input->EndPress();
    try {
        throw;
    } catch (const EAbort&) {
    } catch (const Exception& error) {
        ShowException(error);
    } catch (const std::bad_alloc&) {
        ShowException(Exception("Out of memory"));
    } catch (...) {
        ShowException(Exception(""));
    }
}

void TApplication::ShowException(const Exception& error) {
    if (dynamic_cast<const EAbort*>(&error)) return;
    if (OnException) {
        // A copy: the handler may assign another.
        const auto handler = OnException;
        handler(error);
        return;
    }
    ShowErrorText(ExceptionDisplayText(error.Message()));
}

void TApplication::ShowErrorText(const std::string& text) {
    // The box runs its own event loop, so a failing timer would otherwise stack boxes without end.
    if (m_errorBoxOpen) {
        ++m_suppressedErrors;
        return;
    }
    m_errorBoxOpen = true;
    MessageBoxes::ShowError(m_title, text);
    m_errorBoxOpen = false;
    m_errorBoxClosedMs = Clocks::MonotonicMs();
}

std::string TApplication::TitleFromProgramPath(const std::string& path) {
    std::string name =
        path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    for (size_t i = 1; i < name.size(); ++i)
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return name;
}

std::string TApplication::ExceptionDisplayText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + '.';
    return message;
}
