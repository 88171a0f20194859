#include <span>

#include "console/BoardTraffic.h"
#include "console/DataKeeping.h"
#include "console/PlanControl.h"
#include "console/Unit1.h"
#include "link/ReplyFramer.h"
#include "link/ValueFrame.h"

namespace {
// The frame begun but not yet ended by its CR (text outside frames is dropped as it arrives); it
// survives closing and reopening the port.
ReplyFramer RxBuffer;

void TakeFrame(TForm1& form, const ReplyFramer::Frame& frame) {
    // Read once for all who want it. A cut-off frame is logged as far as it was kept, but its number
    // cannot be trusted. Handed on by reference: passed by value, GCC builds the optional on the stack
    // field by field and loads it back whole, and that load waits for both stores, for every frame.
    const std::optional<int32_t> value = frame.truncated ? std::nullopt : ReadValueFrame(frame.text);
    form.mmResponse->Lines()->Add(frame.text, frame.length);
    form.Keeping().Recording().Add(frame.text, frame.length, value);
    form.Traffic().Received(frame.text, frame.length, value.has_value());
    form.Plans().Frame(frame.text, frame.length, value);
    form.OnValue(value);
}
}  // namespace

void EndCutOffReply(TForm1& form) {
    RxBuffer.EndCutOff([&form](const ReplyFramer::Frame& frame) { TakeFrame(form, frame); });
}

// Takes everything the line holds, not only the Count waiting when the event came: a fast board refills
// the line while it is read, and each wake-up costs more than the bytes it brings.
void TForm1::ComPort1RxChar(TObject*, int) {
    const std::span<char> chunk = ComPort1->ReadAvailable();
    RxBuffer.Feed(chunk.data(), chunk.size(),
                  [this](const ReplyFramer::Frame& frame) { TakeFrame(*this, frame); });
}
