#pragma once

#include <optional>
#include <string>

#include "link/LocalTime.h"

// The board the console waits for, as the title tells it.
struct BoardWait {
    std::string port;
    LocalTime since;
    // Why a board that is there is not taken yet; empty while it is simply away.
    std::string reason;
};

// What goes on beyond the designed controls.
struct WindowState {
    bool recording = false;
    // The port being reached, while it is; empty otherwise.
    std::string opening;
    std::optional<BoardWait> wait;
    // Where a running plan is, or how the last one ended; empty without one.
    std::string plan;
};

// The window's title: the designed caption, then what goes on, so the operator sees it from any window.
std::string WindowTitle(const std::string& caption, const WindowState& state);
