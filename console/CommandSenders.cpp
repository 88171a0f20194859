#include <cstring>
#include <string>

#include "console/BoardFollowing.h"
#include "console/Unit1.h"
#include "link/CommandFrames.h"
#include "link/LastQuery.h"

char LastQuery[kLastQuerySize] = {};

void WriteToBoard(const std::string& frame) {
    const BoardFollowing& following = Form1->Following();
    if (following.Away()) throw Exception(following.NotConnectedMessage());
    try {
        Form1->ComPort1->WriteStr(frame);
    } catch (const EComPort&) {
        // Written into the moment of the loss: the wait begins as soon as this handler returns.
        if (following.Away()) throw Exception(following.NotConnectedMessage());
        throw;
    }
}

// Recorded before the write, so the repeat timer has the command even when the write fails.
void SendQuery(const char* command) {
    std::strncpy(LastQuery, command, kLastQuerySize - 1);
    LastQuery[kLastQuerySize - 1] = '\0';
    WriteToBoard(command);
}

void TForm1::btDOL_1Click(TObject*) {
    WriteToBoard(CommandFrames::DOL_1);
}

void TForm1::btDOL_0Click(TObject*) {
    WriteToBoard(CommandFrames::DOL_0);
}

void TForm1::btDILClick(TObject*) {
    SendQuery(CommandFrames::DIL);
}

void TForm1::bfDOFClick(TObject*) {
    WriteToBoard(CommandFrames::DOF);
}

void TForm1::btDIFClick(TObject*) {
    SendQuery(CommandFrames::DIF);
}

void TForm1::btAISClick(TObject*) {
    SendQuery(CommandFrames::AIS);
}

// The label changes before the write, so it shows the position even when the write fails.
void TForm1::ScrollBar1Change(TObject*) {
    const int position = ScrollBar1->Position();
    const std::string frame = ServoCommand(position);
    Label1->SetCaption(std::to_string(position));
    WriteToBoard(frame);
}

void TForm1::ScrollBar2Change(TObject*) {
    const int position = ScrollBar2->Position();
    const std::string frame = PwmCommand(position);
    lbPWM->SetCaption(std::to_string(position));
    WriteToBoard(frame);
}
