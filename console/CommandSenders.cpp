#include <algorithm>
#include <cstring>
#include <string>

#include "console/BoardFollowing.h"
#include "console/BoardTraffic.h"
#include "console/Unit1.h"
#include "link/CommandFrames.h"
#include "link/LastQuery.h"
#include "platform/eventloop/TerminationSignals.h"
#include "platform/eventloop/TurnClock.h"

char LastQuery[kLastQuerySize] = {};

namespace {
std::string TakenText(int taken, size_t size, int64_t timeoutMs) {
    return "the board took " + std::to_string(taken) + " of " + std::to_string(size) + " bytes within " +
           std::to_string(timeoutMs) + " ms";
}
}  // namespace

EShortWrite::EShortWrite(int taken, size_t size, int64_t timeoutMs)
    : Exception("The" + TakenText(taken, size, timeoutMs).substr(3) +
                ": it does not read, or the line does not let the bytes through"),
      m_reason(TakenText(taken, size, timeoutMs)) {}

void WriteWhole(TComPort& port, BoardTraffic& traffic, const std::string& frame) {
    // The turn's time is read before the write blocks, so the frame is stamped when it began.
    TurnClock::UnixMs();
    const int taken = port.WriteStr(frame);
    // What the line took is what the board may have seen, a frame cut short included.
    traffic.Sent(std::string_view(frame).substr(0, static_cast<size_t>(std::max(taken, 0))));
    if (taken >= 0 && static_cast<size_t>(taken) >= frame.size()) return;
    if (TerminationSignals::Pending()) return;
    throw EShortWrite(taken, frame.size(), port.WriteTimeoutMs(frame.size()));
}

void WriteToBoard(TComPort& port, const BoardFollowing& following, BoardTraffic& traffic,
                  const std::string& frame) {
    if (following.Away()) throw Exception(following.NotConnectedMessage());
    try {
        WriteWhole(port, traffic, frame);
    } catch (const EComPort&) {
        // Written into the moment of the loss: the wait begins as soon as this handler returns.
        if (following.Away()) throw Exception(following.NotConnectedMessage());
        throw;
    }
}

// Recorded before the write, so the repeat timer has the command even when the write fails.
void SendQuery(TComPort& port, const BoardFollowing& following, BoardTraffic& traffic, const char* command) {
    std::strncpy(LastQuery, command, kLastQuerySize - 1);
    LastQuery[kLastQuerySize - 1] = '\0';
    WriteToBoard(port, following, traffic, command);
}

void TForm1::btDOL_1Click(TObject*) {
    WriteToBoard(*ComPort1, Following(), Traffic(), CommandFrames::DOL_1);
}

void TForm1::btDOL_0Click(TObject*) {
    WriteToBoard(*ComPort1, Following(), Traffic(), CommandFrames::DOL_0);
}

void TForm1::btDILClick(TObject*) {
    SendQuery(*ComPort1, Following(), Traffic(), CommandFrames::DIL);
}

void TForm1::bfDOFClick(TObject*) {
    WriteToBoard(*ComPort1, Following(), Traffic(), CommandFrames::DOF);
}

void TForm1::btDIFClick(TObject*) {
    SendQuery(*ComPort1, Following(), Traffic(), CommandFrames::DIF);
}

void TForm1::btAISClick(TObject*) {
    SendQuery(*ComPort1, Following(), Traffic(), CommandFrames::AIS);
}

// The label changes before the write, so it shows the position even when the write fails.
void TForm1::ScrollBar1Change(TObject*) {
    const int position = ScrollBar1->Position();
    const std::string frame = ServoCommand(position);
    Label1->SetCaption(std::to_string(position));
    WriteToBoard(*ComPort1, Following(), Traffic(), frame);
}

void TForm1::ScrollBar2Change(TObject*) {
    const int position = ScrollBar2->Position();
    const std::string frame = PwmCommand(position);
    lbPWM->SetCaption(std::to_string(position));
    WriteToBoard(*ComPort1, Following(), Traffic(), frame);
}
