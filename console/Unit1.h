#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "display/ArrivalTimes.h"
#include "display/TickErrorPacing.h"
#include "platform/controls/TButton.h"
#include "platform/controls/TForm.h"
#include "platform/controls/TLabel.h"
#include "platform/controls/TLabeledEdit.h"
#include "platform/controls/TScrollBar.h"
#include "platform/controls/TTimer.h"
#include "platform/controls/TUpDown.h"
#include "platform/serial/TComPort.h"
#include "platform/views/TChart.h"
#include "platform/views/TMemo.h"

// Shifts a value frame's number into the chart's window and its arrival into the times; a frame
// without one leaves both as they are.
void PlotValueFrame(TFastLineSeries& series, ArrivalTimes& arrivals, const std::optional<int32_t>& value);

class BoardFollowing;
class BoardTraffic;
class TimedLogPane;
class ContextMenus;
class ServiceBrowser;
class DataKeeping;
class PlanControl;
class TraceControl;

// The console's main window. Its handlers live beside it, one file per subject: connect, send, receive,
// repeat, chart.
class TForm1 : public TForm {
public:
    TComPort* ComPort1 = nullptr;
    TButton* btConnect = nullptr;
    TButton* btDOL_1 = nullptr;
    TButton* btDOL_0 = nullptr;
    TButton* btDIL = nullptr;
    TMemo* mmResponse = nullptr;
    TButton* bfDOF = nullptr;
    TScrollBar* ScrollBar1 = nullptr;
    TLabel* Label1 = nullptr;
    TButton* btDIF = nullptr;
    TChart* Chart1 = nullptr;
    TFastLineSeries* Series1 = nullptr;
    TButton* btAutoRepeat = nullptr;
    TLabeledEdit* lbedTime = nullptr;
    TUpDown* UpDown1 = nullptr;
    TTimer* Timer1 = nullptr;
    TButton* btAIS = nullptr;
    TLabel* Label2 = nullptr;
    TScrollBar* ScrollBar2 = nullptr;
    TLabel* lbPWM = nullptr;

    void btConnectClick(TObject* Sender);
    void btDOL_1Click(TObject* Sender);
    void btDOL_0Click(TObject* Sender);
    void ComPort1RxChar(TObject* Sender, int Count);
    void btDILClick(TObject* Sender);
    void bfDOFClick(TObject* Sender);
    void ScrollBar1Change(TObject* Sender);
    void btDIFClick(TObject* Sender);
    void FormCreate(TObject* Sender);
    void btAutoRepeatClick(TObject* Sender);
    void Timer1Timer(TObject* Sender);
    void btAISClick(TObject* Sender);
    void UpDown1Changing(TObject* Sender, bool& AllowChange);
    void ScrollBar2Change(TObject* Sender);

    explicit TForm1(TComponent* Owner);
    ~TForm1() override;

    // Saving and recording, outside the designed window: context menus, shortcut, --record.
    DataKeeping& Keeping() { return *m_keeping; }
    // Following the board when it goes away and comes back.
    BoardFollowing& Following() { return *m_following; }
    // Each command frame written and each mark, beside the replies.
    BoardTraffic& Traffic() { return *m_traffic; }
    // The timed log's pane: every frame both ways with its time.
    TimedLogPane& TimedPane() { return *m_timedLog; }
    // Running exercise plans on the window's own controls.
    PlanControl& Plans() { return *m_plans; }
    // None while the window is being made.
    const PlanControl* PlansIfMade() const { return m_plans.get(); }
    // The boards that the network advertises, listed in Setup once it is started.
    ServiceBrowser& Discovery() { return *m_discovery; }
    // The trace: every value since start with its time, and its windows.
    TraceControl& Trace() { return *m_trace; }
    // When each value in the chart's window arrived, for its readout.
    ArrivalTimes& Arrivals() { return m_arrivals; }

    // Each reply's value, or none, once the log, the recording and a plan have the frame: to the chart.
    std::function<void(const std::optional<int32_t>& value)> OnValue =
        [this](const std::optional<int32_t>& value) {
            PlotValueFrame(*Series1, m_arrivals, value);
            TraceValue(value);
        };

    // The title tells what goes on beyond the designed controls: a recording, a wait for the board, a plan.
    void ShowState();

private:
    // The trace takes what the chart takes, stamped the same.
    void TraceValue(const std::optional<int32_t>& value);
    // Opens the port as Setup left it; a network port's end comes later, to PortOpenEnded.
    void OpenPort();
    void PortOpenEnded(const EComPort* failure);
    // The designed window: components in creation order, their settings, then their handlers.
    void LoadLayout();
    // A failing tick's error: shown, or held while the operator's second after the last box runs.
    void TickFailed(const Exception& error);
    // A mark (the board lost or back, the port opened or closed) to the timed log and the trace; the
    // board's loss and return to the recording too.
    void Note(const std::string& text, bool toRecording);
    void HeldTickErrorDue();

    std::string m_caption;

    // Its news goes to the keeping's recording and the title reads both: made before the keeping, gone
    // after it.
    std::unique_ptr<BoardFollowing> m_following;
    // Goes before the components, so a recording is written out while the window is still whole.
    std::unique_ptr<DataKeeping> m_keeping;
    // Writes to the keeping's recording: made after it, gone before it.
    std::unique_ptr<BoardTraffic> m_traffic;
    // Shows the traffic's log: made after it, gone before it.
    std::unique_ptr<TimedLogPane> m_timedLog;
    // Works the controls and shows its state through the keeping: made after both, gone before them.
    std::unique_ptr<PlanControl> m_plans;
    // Reach the keeping and the plans: made after both, gone before them.
    std::unique_ptr<ContextMenus> m_menus;
    std::unique_ptr<ServiceBrowser> m_discovery;
    // Made before the menus that open it; its windows close with the main window, before it goes.
    std::unique_ptr<TraceControl> m_trace;
    ArrivalTimes m_arrivals;
    TickErrorPacing m_tickErrors;
    std::optional<Exception> m_heldTickError;
    std::unique_ptr<TTimer> m_heldTickErrorDue;
};

extern TForm1* Form1;

// A write the board took only part of within the write's time-out.
class EShortWrite : public Exception {
public:
    EShortWrite(int taken, size_t size, int64_t timeoutMs);
    // "the board took 4 of 9 bytes within 1900 ms", for a plan's step.
    const std::string& Reason() const { return m_reason; }

private:
    std::string m_reason;
};

// Writes the frame whole: EShortWrite when the board took less within the time-out. Cut short by a
// termination signal it says nothing: the program is ending, and a box would only hold up the end.
void WriteWhole(TComPort& port, BoardTraffic& traffic, const std::string& frame);
// Records a query command as LastQuery, then writes it to the port.
void SendQuery(TComPort& port, const BoardFollowing& following, BoardTraffic& traffic, const char* command);
// Writes a command to the board. While the board is away it fails at once with the reason; nothing is
// kept to be sent later. While a network port is still opening, the port keeps it until the port is open
// (and drops it if the open fails, which the failure box tells).
// What the write took goes to `traffic`.
void WriteToBoard(TComPort& port, const BoardFollowing& following, BoardTraffic& traffic,
                  const std::string& frame);
// Hands on, as cut off, the reply a lost line left unfinished.
void EndCutOffReply(TForm1& form);
