#include <algorithm>
#include <cstring>
#include <string>

#include "console/BoardFollowing.h"
#include "console/BoardTraffic.h"
#include "console/Unit1.h"
#include "link/CommandFrames.h"
#include "link/LastQuery.h"
#include "platform/eventloop/TurnClock.h"

char LastQuery[kLastQuerySize] = {};

void WriteToBoard(TComPort& port, const BoardFollowing& following, BoardTraffic& traffic,
                  const std::string& frame) {
    if (following.Away()) throw Exception(following.NotConnectedMessage());
    try {
        // The turn's time is read before the write blocks, so the frame is stamped when it began.
        TurnClock::UnixMs();
        const int taken = port.WriteStr(frame);
        traffic.Sent(std::string_view(frame).substr(0, static_cast<size_t>(std::max(taken, 0))));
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
