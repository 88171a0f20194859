#include <cstdio>

#include "console/BoardFollowing.h"
#include "console/Unit1.h"
#include "platform/controls/MessageBoxes.h"
#include "platform/controls/PassPhraseDialog.h"

// Every click reconnects and starts the dialog from 9600 8N1; port name and flow control are kept.
void TForm1::btConnectClick(TObject*) {
    Following().Stop();
    const bool wasOpen = ComPort1->Connected();
    ComPort1->Close();
    if (wasOpen) Note("port closed: " + ComPort1->Port, false);
    ComPort1->SetBaudRate(br9600);
    ComPort1->SetParityBits(prNone);
    ComPort1->SetDataBits(dbEight);
    ComPort1->SetStopBits(sbOneStopBit);
    ComPort1->ShowSetupDialog();
    OpenPort();
}

// A network port is reached while the window goes on; the title says so until it is open or has failed.
void TForm1::OpenPort() {
    try {
        ComPort1->Open([this](const EComPort* failure) { PortOpenEnded(failure); });
    } catch (const EComPort& error) {
        PortOpenEnded(&error);
        return;
    }
    if (ComPort1->Opening())
        ShowState();
    else
        PortOpenEnded(nullptr);
}

void TForm1::PortOpenEnded(const EComPort* failure) {
    ShowState();
    if (!failure && ComPort1->Connected()) {
        Note("port opened: " + ComPort1->Port, false);
        Following().Opened();
        return;
    }
    // The box's text is fixed; why the port failed (held, a server refusing, a host unknown) stands
    // below it and goes to the terminal the console was started from.
    const std::string why = failure ? ComPort1->Port + ": " + failure->Message() : std::string();
    if (!why.empty()) std::fprintf(stderr, "tolvane-console: %s\n", why.c_str());
    if (ComPort1->PassPhraseWanted()) {
        // Asked in the window, never on the terminal; the port opens again with it.
        AskPassPhrase(*this, why, [this](const std::string& phrase) {
            ComPort1->SetPassPhrase(phrase);
            OpenPort();
        });
        return;
    }
    ShowMessage("I can't use that serial port\nChech it's existence and/or if it's free.", why);
}
