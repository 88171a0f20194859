/*
 * Builds the window title by appending one part for each state that is set, in fixed order:
 * recording, opening, waiting, plan.
 */
#include "display/WindowTitle.h"

#include <cstdio>

namespace {
std::string ClockTime(const LocalTime& time) {
    // Two-digit fields need nine characters with the terminator; snprintf would cut anything
    // longer than the buffer.
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour, time.minute, time.second);
    return text;
}
}  // namespace

std::string WindowTitle(const std::string& caption, const WindowState& state) {
    std::string title = state.recording ? caption + " — recording" : caption;
    if (!state.opening.empty()) title += " — opening " + state.opening + "…";
    if (state.wait) {
        title += " — waiting for the board on " + state.wait->port + " since " + ClockTime(state.wait->since);
        if (!state.wait->reason.empty()) title += " (" + state.wait->reason + ")";
    }
    if (!state.plan.empty()) title += " — " + state.plan;
    return title;
}
