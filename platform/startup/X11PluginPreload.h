#pragma once

#include <string_view>

// What the application object reads to choose its platform plugin, for deciding before it exists.
struct PlatformEnvironment {
    std::string_view qpaPlatform;     // QT_QPA_PLATFORM
    std::string_view display;         // DISPLAY
    std::string_view waylandDisplay;  // WAYLAND_DISPLAY
    std::string_view sessionType;     // XDG_SESSION_TYPE
    bool pluginPathSet = false;       // QT_PLUGIN_PATH or QT_QPA_PLATFORM_PLUGIN_PATH
    bool platformArgument = false;    // -platform on the command line
};

// Whether the application object will surely take Qt's X11 plugin ("xcb"). Anything less certain, a
// plugin path or a platform of the command line among it, is no.
bool WillChooseX11Plugin(const PlatformEnvironment& environment);

// Loads Qt's X11 platform plugin, and the libraries it needs, before the application object asks for
// it, when the application object is going to choose it. Loading maps libraries and changes their
// protection many times; with the font thread running on another processor each of those changes
// stopped both processors to flush their address caches (an eighth of the application object's start,
// profiled). Loaded first, the plugin costs what it did, without that. The library stays loaded, as
// the application object keeps it; if the choice is another, this does nothing.
void PreloadX11Plugin(int argc, char** argv);
