#include <cstdio>

#include "console/BoardFollowing.h"
#include "console/Unit1.h"
#include "platform/controls/MessageBoxes.h"

// Every click reconnects and starts the dialog from 9600 8N1; port name and flow control are kept.
void TForm1::btConnectClick(TObject*) {
    Following().Stop();
    ComPort1->Close();
    ComPort1->SetBaudRate(br9600);
    ComPort1->SetParityBits(prNone);
    ComPort1->SetDataBits(dbEight);
    ComPort1->SetStopBits(sbOneStopBit);
    ComPort1->ShowSetupDialog();
    // The box's text is fixed; why the port failed (held, a server refusing, a host unknown) stands
    // below it and goes to the terminal the console was started from.
    std::string why;
    try {
        ComPort1->Open();
    } catch (const EComPort& error) {
        why = ComPort1->Port + ": " + error.Message();
        std::fprintf(stderr, "tolvane-console: %s\n", why.c_str());
    }
    if (ComPort1->Connected())
        Following().Opened();
    else
        ShowMessage("I can't use that serial port\nChech it's existence and/or if it's free.", why);
}
