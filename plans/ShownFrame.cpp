/*
 * Turns a frame into display text, in a string reserved slightly above the frame's size.
 */
#include "plans/ShownFrame.h"

#include "link/ControlPicture.h"
#include "plans/Utf8Sequence.h"

std::string ShownFrame(std::string_view frame) {
    std::string shown;
    shown.reserve(frame.size() + 8);
    AppendShownUtf8(shown, frame);
    return shown;
}
