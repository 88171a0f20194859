#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/eventloop/Exception.h"

class OperatorInput;
class TerminationSignals;
class QApplication;
class TForm;

// The application object: message loop, main window, title and the default exception display.
class TApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void Initialize() {}

    // Stores the new window in `reference` before constructing it, as the window's code may reach
    // itself through that global; on failure the reference is reset and the error passed on.
    template <class T>
    void CreateForm(T*& reference) {
        void* storage = ::operator new(sizeof(T));
        reference = static_cast<T*>(storage);
        T* form = nullptr;
        try {
            form = new (storage) T(nullptr);
        } catch (...) {
            reference = nullptr;
            ::operator delete(storage);
            throw;
        }
        AdoptForm(std::unique_ptr<TForm>(form));
    }

    // Shows the main window and dispatches events until it is closed or Terminate is called.
    void Run();
    // Ends the message loop once the handler that calls it returns.
    void Terminate();
    // From now on SIGTERM and SIGINT end the message loop as closing the main window does.
    void EndOnTerminationSignals();
    // As EndOnTerminationSignals, but `stop` is called instead, and ends the loop itself when it is done.
    void StopOnTerminationSignals(std::function<void()> stop);
    // SIGTERM or SIGINT has ended the message loop (or called `stop`).
    bool EndedBySignal() const;
    // Destroys the windows in reverse creation order.
    void DestroyForms();

    const std::string& Title() const { return m_title; }
    TForm* MainForm() const { return m_forms.empty() ? nullptr : m_forms.front().get(); }

    // Runs an event handler: an error that leaves it is shown, an EAbort dropped. Either way the
    // operator's press that started it ends first, so it cannot repeat behind the box.
    template <class F>
    void Dispatch(F&& handler) noexcept {
        try {
            handler();
        } catch (...) {
            HandleException();
        }
    }
    // Call inside a catch block only.
    void HandleException() noexcept;
    void ShowException(const Exception& error);
    // When assigned, takes the errors that would be shown in the error box (EAbort excepted), instead
    // of the box: where nobody would see or close one.
    std::function<void(const Exception&)> OnException;

    // Errors raised while an error box is already on screen are counted instead of piling up boxes.
    bool ErrorBoxOpen() const { return m_errorBoxOpen; }
    int SuppressedErrors() const { return m_suppressedErrors; }
    // When an error box was last closed (Clocks::MonotonicMs), none while none has been.
    std::optional<int64_t> ErrorBoxClosedMs() const { return m_errorBoxClosedMs; }

    static std::string TitleFromProgramPath(const std::string& path);
    static std::string ExceptionDisplayText(const std::string& message);

private:
    void AdoptForm(std::unique_ptr<TForm> form);
    void ShowErrorText(const std::string& text);

    std::unique_ptr<QApplication> m_qtApplication;
    std::unique_ptr<OperatorInput> m_input;
    std::unique_ptr<TerminationSignals> m_signals;
    std::vector<std::unique_ptr<TForm>> m_forms;
    std::string m_title;
    bool m_errorBoxOpen = false;
    int m_suppressedErrors = 0;
    std::optional<int64_t> m_errorBoxClosedMs;
};

extern TApplication* Application;
