/*
 * Builds the console's main window and joins its helpers to it. The constructor lays out the
 * controls first, then makes the helpers and links their callbacks: the board's loss and return
 * become notes and reach the plans, and a change of wait or recording state rebuilds the title.
 * Note is the common way for such a text into both the traffic and the trace.
 */
#include "console/Unit1.h"

#include "console/BoardFollowing.h"
#include "console/BoardTraffic.h"
#include "console/ContextMenus.h"
#include "console/DataKeeping.h"
#include "console/PlanControl.h"
#include "console/TimedLogPane.h"
#include "console/TraceControl.h"
#include "display/WindowTitle.h"
#include "link/CommandFrames.h"
#include "link/ControlPicture.h"
#include "link/IntegerConversion.h"
#include "platform/controls/TApplication.h"
#include "platform/eventloop/Clocks.h"
#include "platform/network/ServiceBrowser.h"
#include "platform/serial/PortRegistry.h"

TForm1* Form1 = nullptr;

namespace {
// A control character in a reply shows as its picture, so that a reply never breaks into two lines.
TLineDisplay ControlPictures() {
    TLineDisplay display;
    // The counter is wider than a byte, so it can reach 0x100 and end the loop. Bytes shown as
    // themselves get no entry.
    for (unsigned byte = 0; byte < 0x100; ++byte)
        if (ShownCode(byte) != byte) display.Show(byte, static_cast<char16_t>(ShownCode(byte)));
    return display;
}
}  // namespace

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
    // Must come first: it makes ComPort1 and sets the caption, both used further down.
    LoadLayout();
    // The bare title, kept because ShowState builds on it each time; starting from the current
    // caption would pile up old states.
    m_caption = Caption();
    m_following = std::make_unique<BoardFollowing>(*this);
    m_keeping = std::make_unique<DataKeeping>(*this);
    // The traffic takes the recording m_keeping holds, and the timed log takes the traffic, so
    // these three are made in this order.
    m_traffic = std::make_unique<BoardTraffic>(m_keeping->Recording());
    m_timedLog = std::make_unique<TimedLogPane>(*m_traffic);
    m_trace = std::make_unique<TraceControl>(*this);
    // The timed log opens with the trace, below its plot.
    m_trace->OnWindowMade = [this](TraceWindow& window, bool live) {
        // A review gets its pane later, from OnReviewLoaded, as its lines are complete only once
        // the file has been read.
        if (live) m_timedLog->PutUnder(window);
    };
    m_trace->OnReviewLoaded = [this](TraceWindow& window, TimedLog& lines) {
        m_timedLog->PutUnder(window, lines);
    };
    m_following->OnLost = [this](const std::string& port) {
        Note("board lost: " + port, true);
        // This callback is linked before m_plans is made, hence the test.
        if (m_plans) m_plans->BoardLost();
    };
    m_following->OnBack = [this](const std::string& port) {
        Note("board back: " + port, true);
        if (m_plans) m_plans->BoardBack();
    };
    m_following->OnWaitChange = [this] { ShowState(); };
    // Shown as an error is: a box in the window, standard error without one.
    ComPort1->OnNotice = [](const std::string& notice) {
        Application->Dispatch([&] { throw Exception(notice); });
    };
    m_keeping->Recording().OnStateChange = [this] { ShowState(); };
    m_plans = std::make_unique<PlanControl>(*this);
    m_menus = std::make_unique<ContextMenus>(*this, *m_keeping);
    m_discovery = std::make_unique<ServiceBrowser>(PortRegistry::Advertised());
    // Comes last, so that a handler it sets off finds the helpers made.
    DoCreate();
}

TForm1::~TForm1() = default;

void TForm1::TraceValue(const std::optional<int32_t>& value) {
    m_trace->Value(value);
}

// Rebuilds the whole title from the present state, so the callbacks that lead here need not say
// what changed.
void TForm1::ShowState() {
    WindowState state;
    state.recording = m_keeping->Recording().Active();
    // A return attempt of the follower is part of its wait, which the title tells already.
    if (ComPort1->Opening() && !m_following->Waiting()) state.opening = ComPort1->Port;
    if (m_following->Waiting()) {
        // The start of the wait is in milliseconds and is cut to whole seconds: 90,500 becomes 90.
        const LocalTime since = Clocks::LocalTimeAt(m_following->WaitingSinceUnixMs() / 1000);
        state.wait = BoardWait{m_following->WaitingPort(), since, m_following->WaitingReason()};
    }
    // ShowState can be reached through callbacks linked before the plans exist; the title then has
    // no plan text.
    if (m_plans) state.plan = m_plans->StateText();
    SetCaption(WindowTitle(m_caption, state));
}

void TForm1::LoadLayout() {
    SetCaption("Tolvane test");
    // Designed as a 493 x 487 window; this is what a usual frame leaves inside it.
    SetClientSize(485, 460);
    SetPosition(455, 233);
    SetFont("MS Sans Serif", 11);

    Label1 = new TLabel(this);
    Label1->SetName("Label1");
    Label1->SetBounds(408, 88, 67, 13);
    Label1->SetCaption("Servo position");

    Label2 = new TLabel(this);
    Label2->SetName("Label2");
    Label2->SetBounds(168, 232, 27, 13);
    Label2->AutoSize = false;
    Label2->SetCaption("PWM");

    lbPWM = new TLabel(this);
    lbPWM->SetName("lbPWM");
    lbPWM->SetBounds(352, 232, 35, 13);
    lbPWM->SetCaption("lbPWM");

    // The buttons share the height of 25; name and click handler are left to the caller, since
    // each button has its own.
    const auto button = [this](int left, int top, int width, const char* caption) {
        auto* b = new TButton(this);
        b->SetBounds(left, top, width, 25);
        b->SetCaption(caption);
        return b;
    };
    btConnect = button(16, 16, 137, "Open COMx");
    btConnect->SetName("btConnect");
    btConnect->OnClick = [this](TObject* s) { btConnectClick(s); };
    // The caption is taken from the command itself, so the button's text follows it.
    btDOL_1 = button(168, 16, 65, CommandFrames::CaptionOf(CommandFrames::DOL_1));
    btDOL_1->SetName("btDOL_1");
    btDOL_1->OnClick = [this](TObject* s) { btDOL_1Click(s); };
    btDOL_0 = button(240, 16, 65, CommandFrames::CaptionOf(CommandFrames::DOL_0));
    btDOL_0->SetName("btDOL_0");
    btDOL_0->OnClick = [this](TObject* s) { btDOL_0Click(s); };
    btDIL = button(168, 48, 137, CommandFrames::CaptionOf(CommandFrames::DIL));
    btDIL->SetName("btDIL");
    btDIL->OnClick = [this](TObject* s) { btDILClick(s); };

    mmResponse = new TMemo(this);
    mmResponse->SetName("mmResponse");
    mmResponse->SetBounds(16, 48, 137, 257);
    // The log keeps the newest replies only, so a long run cannot fill the memory: hours of ordinary
    // replies, some 2,000 of the longest.
    mmResponse->Lines()->SetMaxCount(50000);
    // Whichever limit is reached first counts: 2,000,000 characters over 50,000 lines is 40 a
    // line, so longer replies on average meet this one first.
    mmResponse->Lines()->SetMaxCharacters(2'000'000);
    mmResponse->SetLineDisplay(ControlPictures());
    mmResponse->Lines()->Add("mmResponse");
    mmResponse->Lines()->Flush();

    bfDOF = button(168, 80, 75, CommandFrames::CaptionOf(CommandFrames::DOF));
    bfDOF->SetName("bfDOF");
    bfDOF->OnClick = [this](TObject* s) { bfDOFClick(s); };

    ScrollBar1 = new TScrollBar(this);
    ScrollBar1->SetName("ScrollBar1");
    ScrollBar1->SetBounds(256, 88, 145, 17);
    // Starts at 90, the middle of the range 0 to 180.
    ScrollBar1->SetParams(90, 0, 180);
    ScrollBar1->SetSmallChange(1);
    ScrollBar1->SetLargeChange(1);
    ScrollBar1->OnChange = [this](TObject* s) { ScrollBar1Change(s); };

    btDIF = button(168, 112, 75, CommandFrames::CaptionOf(CommandFrames::DIF));
    btDIF->SetName("btDIF");
    btDIF->OnClick = [this](TObject* s) { btDIFClick(s); };

    Chart1 = new TChart(this);
    Chart1->SetName("Chart1");
    Chart1->SetBounds(16, 312, 465, 137);
    Chart1->SetLeftAxisTitle("value");
    Series1 = new TFastLineSeries(this);
    Series1->SetName("Series1");
    Series1->Title = "SerieValues";
    Series1->SetColor(0xFF0000);
    Series1->SetParentChart(Chart1);
    // The time of point k comes from m_arrivals, not from the series, so the two must shift
    // together, as they do in PlotValueFrame.
    Chart1->PointTime = [this](int k) { return m_arrivals.At(k); };

    // btAutoRepeatClick compares this exact text to learn whether the repeat is on; wording
    // changed here alone would break the toggle.
    btAutoRepeat = button(232, 192, 97, "AutoRepeat OFF");
    btAutoRepeat->SetName("btAutoRepeat");
    btAutoRepeat->OnClick = [this](TObject* s) { btAutoRepeatClick(s); };

    lbedTime = new TLabeledEdit(this);
    lbedTime->SetName("lbedTime");
    lbedTime->SetBounds(168, 192, 33, 21);
    // The same 800 as the position of UpDown1 below. Timer1 gets no interval here: the repeat's
    // handlers read it from this text.
    lbedTime->SetText("800");
    lbedTime->SetEditLabel("ms", 13, 13, 3);

    UpDown1 = new TUpDown(this);
    UpDown1->SetName("UpDown1");
    UpDown1->SetBounds(201, 192, 17, 21);
    UpDown1->SetRange(20, 2000);
    UpDown1->SetPosition(800);
    UpDown1->SetIncrement(1);
    // A typed number is where the next step starts, read as the repeat handlers read the interval.
    UpDown1->ReadNumber = TryStrToInt;
    UpDown1->OnChanging = [this](TObject* s, bool& allow) { UpDown1Changing(s, allow); };

    btAIS = button(168, 144, 75, CommandFrames::CaptionOf(CommandFrames::AIS));
    btAIS->SetName("btAIS");
    btAIS->OnClick = [this](TObject* s) { btAISClick(s); };

    ScrollBar2 = new TScrollBar(this);
    ScrollBar2->SetName("ScrollBar2");
    ScrollBar2->SetBounds(208, 224, 137, 17);
    ScrollBar2->SetParams(50, 0, 100);
    ScrollBar2->SetSmallChange(1);
    ScrollBar2->SetLargeChange(1);
    ScrollBar2->OnChange = [this](TObject* s) { ScrollBar2Change(s); };

    ComPort1 = new TComPort(this);
    ComPort1->SetName("ComPort1");
    ComPort1->OnRxChar = [this](TObject* s, int count) { ComPort1RxChar(s, count); };

    Timer1 = new TTimer(this);
    Timer1->SetName("Timer1");
    // Off at the start, to agree with the caption "AutoRepeat OFF".
    Timer1->SetEnabled(false);
    Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };

    // Set once all the controls listed exist, because the order wanted is not quite the order they
    // are made in.
    SetTabOrder({btConnect, btDOL_1, btDOL_0, btDIL, mmResponse, bfDOF, ScrollBar1, btDIF, Chart1,
                 btAutoRepeat, lbedTime, UpDown1, btAIS, ScrollBar2});
    UpDown1->SetAssociate(lbedTime);
    OnCreate = [this](TObject* s) { FormCreate(s); };
}

// toRecording chooses between Mark and LogMark for the traffic; the trace gets the text either
// way.
void TForm1::Note(const std::string& text, bool toRecording) {
    if (toRecording)
        Traffic().Mark(text);
    else
        Traffic().LogMark(text);
    Trace().Mark(text);
}
