#include <string>

#include "console/DataKeeping.h"
#include "console/Unit1.h"
#include "link/ReplyFramer.h"

namespace {
// The frame begun but not yet ended by its CR (text outside frames is dropped as it arrives); it
// survives closing and reopening the port.
ReplyFramer RxBuffer;
}  // namespace

void TForm1::ComPort1RxChar(TObject*, int Count) {
    std::string chunk;
    ComPort1->ReadStr(chunk, Count);
    RxBuffer.Feed(chunk.data(), chunk.size(), [this](const ReplyFramer::Frame& frame) {
        mmResponse->Lines()->Add(frame.text, frame.length);
        Keeping().Recording().Add(frame.text, frame.length, frame.truncated);
        // A cut-off frame is logged as far as it was kept, but its number cannot be trusted.
        if (!frame.truncated) PlotValueFrame(frame.text);
    });
}
