#include "console/PlanControl.h"

#include <algorithm>
#include <array>

#include "console/BoardFollowing.h"
#include "console/DataKeeping.h"
#include "console/Unit1.h"
#include "plans/JUnitReport.h"
#include "plans/PlanReader.h"
#include "platform/controls/TApplication.h"
#include "platform/eventloop/TurnClock.h"
#include "platform/files/Files.h"

namespace {
// Far above any plan written by hand (10,000 lines are some 300 KB); a larger file is no plan.
constexpr size_t kLargestPlan = 16 * 1024 * 1024;

// The title shows the line as far as a title bar can.
std::string Shortened(std::string text) {
    constexpr size_t kLongest = 160;
    if (text.size() <= kLongest) return text;
    size_t cut = kLongest;
    // Never in the middle of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "…";
}
}  // namespace

PlanControl::PlanControl(TForm1& form) : m_form(form) {}

PlanControl::~PlanControl() {
    m_due.Stop();
    if (m_runner) m_runner->onCaseEnded = nullptr;
}

Plan PlanControl::Read(const std::string& path) {
    return ReadPlan(Files::ReadAll(path, kLargestPlan), path);
}

void PlanControl::Run(const std::string& path) {
    // Read and checked before the running plan is touched: a refused plan leaves it running.
    Run(Read(path));
}

void PlanControl::Run(Plan plan) {
    // Every step would fail alike; a board being waited for is another matter: the run waits too.
    if (!m_form.ComPort1->Connected() && !m_form.ComPort1->Opening() && !m_form.Following().Away())
        throw Exception("The plan needs the board: open its port with Open COMx first.");
    Stop();
    m_fileName = plan.fileName;
    m_actionError.clear();
    m_finishedReported = false;
    m_runner = std::make_unique<PlanRunner>(std::move(plan), *this);
    m_runner->onCaseEnded = [this](const CaseResult& result) {
        if (OnCaseEnded) OnCaseEnded(result);
    };
    if (m_form.Following().Away()) m_runner->OnBoardLost(Clock::now());
    m_runner->Start(Clock::now());
    Follow();
}

void PlanControl::Stop(std::string_view why) {
    if (!Running()) return;
    m_runner->Stop(Clock::now(), why);
    m_due.Stop();
    Follow();
}

void PlanControl::SaveReport(const std::string& path) const {
    if (m_runner) Files::WriteAtomically(path, JUnitXml(m_runner->Report()));
}

std::string PlanControl::StateText() const {
    if (!m_runner) return {};
    std::string text;
    if (Running()) {
        text = "plan " + Shortened(m_runner->Where());
    } else {
        const PlanReport& report = m_runner->Report();
        const int failed = report.Failures();
        const int passed = static_cast<int>(report.cases.size()) - failed;
        text = "plan " + report.name + ": " + std::to_string(passed) + " passed, " + std::to_string(failed) +
               " failed";
    }
    if (!m_actionError.empty()) text += " (" + Shortened(m_actionError) + ")";
    return text;
}

void PlanControl::TakeFrame(const char* text, size_t length, const std::optional<int32_t>& value) {
    m_runner->OnFrame(std::string_view(text, length), TurnClock::Steady(), value);
    // A frame that settles nothing changes nothing else: a fast stream costs no rescheduling per frame.
    if (m_runner->Finished() || m_runner->NextDeadline() != m_scheduled) Follow();
}

void PlanControl::BoardLost() {
    if (!Running()) return;
    m_runner->OnBoardLost(Clock::now());
    Follow();
}

void PlanControl::BoardBack() {
    if (!Running()) return;
    m_runner->OnBoardBack(Clock::now());
    Follow();
}

void PlanControl::Due() {
    if (!Running()) return;
    // A frame that came within an expect's window but is still in the line counts: read it first.
    if (m_runner->ExpectRunning() && m_form.ComPort1->Connected() && !m_form.ComPort1->HungUp()) {
        try {
            m_form.ComPort1RxChar(m_form.ComPort1, 0);
        } catch (const Exception&) {
            // The port's own events meet the error again and deal with it.
        }
        if (!Running()) return;
    }
    m_runner->Advance(Clock::now());
    Follow();
}

void PlanControl::Follow() {
    if (!m_runner) return;
    const bool running = Running();
    m_form.ComPort1->SetPromptReads(running && m_runner->ExpectRunning());
    if (running) {
        // Not at once from here: the caller may be the port's handler, which must not write.
        m_scheduled = m_runner->NextDeadline();
        if (const auto next = m_scheduled) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
            m_due.StartIn(static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000)));
        } else {
            m_due.Stop();
        }
    } else {
        Finish();
    }
    if (std::string shown = StateText(); shown != m_shown) {
        m_shown = std::move(shown);
        m_form.ShowState();
    }
}

void PlanControl::Finish() {
    m_due.Stop();
    if (m_repeatByPlan) SetRepeat(false);
    if (m_finishedReported) return;
    m_finishedReported = true;
    if (OnFinished) OnFinished();
}

template <class F>
void PlanControl::Act(F&& action, bool writes) {
    // A board away meets the error every write meets then; the run hears of the loss itself.
    if (writes && m_form.Following().Away()) return;
    std::string error;
    // A write the board took only part of fails the step, with the reason.
    std::string shortWrite;
    const auto note = [&error, &shortWrite](const Exception& e) {
        error = e.Message();
        if (const auto* cut = dynamic_cast<const EShortWrite*>(&e)) shortWrite = cut->Reason();
    };
    auto previous = std::move(Application->OnException);
    Application->OnException = note;
    try {
        action();
    } catch (const Exception& e) {
        note(e);
    }
    Application->OnException = std::move(previous);
    if (!shortWrite.empty()) throw PlanActionFailed(shortWrite, Clock::now());
    if (!error.empty() && !m_form.Following().Away()) m_actionError = error;
}

bool PlanControl::Press(const std::string& caption) {
    const std::array<TButton*, 6> buttons{m_form.btDOL_1, m_form.btDOL_0, m_form.btDIL,
                                          m_form.bfDOF,   m_form.btDIF,   m_form.btAIS};
    for (TButton* button : buttons) {
        if (button->Caption() == caption) {
            Act([button] { button->Click(); });
            return true;
        }
    }
    return false;
}

void PlanControl::Servo(int position) {
    Act([this, position] { m_form.ScrollBar1->SetPosition(position); });
}

void PlanControl::Pwm(int position) {
    Act([this, position] { m_form.ScrollBar2->SetPosition(position); });
}

void PlanControl::RepeatOn(int intervalMs) {
    // The handler reads the field as it switches on: a running repeat is switched off and on again.
    SetRepeat(false);
    m_form.lbedTime->SetText(std::to_string(intervalMs));
    SetRepeat(true);
    m_repeatByPlan = true;
}

void PlanControl::RepeatOff() {
    SetRepeat(false);
}

void PlanControl::SetRepeat(bool on) {
    if ((m_form.btAutoRepeat->Caption() == "AutoRepeat ON") != on)
        Act([this] { m_form.btAutoRepeat->Click(); }, false);
    if (!on) m_repeatByPlan = false;
}
