#include "platform/startup/X11PluginPreload.h"

#include <dlfcn.h>

#include <QLibraryInfo>
#include <cstdlib>
#include <cstring>

namespace {
std::string_view Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}
}  // namespace

bool WillChooseX11Plugin(const PlatformEnvironment& environment) {
    if (environment.pluginPathSet || environment.platformArgument) return false;
    if (!environment.qpaPlatform.empty()) {
        // The first of a list is tried first; "xcb:option" passes options to it.
        const std::string_view first = environment.qpaPlatform.substr(0, environment.qpaPlatform.find(';'));
        return first.substr(0, first.find(':')) == "xcb";
    }
    // Without a choice of its own Qt prefers Wayland where a Wayland session or display is there.
    return !environment.display.empty() && environment.waylandDisplay.empty() &&
           environment.sessionType != "wayland";
}

void PreloadX11Plugin(int argc, char** argv) {
    PlatformEnvironment environment;
    environment.qpaPlatform = Variable("QT_QPA_PLATFORM");
    environment.display = Variable("DISPLAY");
    environment.waylandDisplay = Variable("WAYLAND_DISPLAY");
    environment.sessionType = Variable("XDG_SESSION_TYPE");
    environment.pluginPathSet = std::getenv("QT_PLUGIN_PATH") || std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    for (int i = 1; i < argc && argv[i]; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            environment.platformArgument = true;
    if (!WillChooseX11Plugin(environment)) return;
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqxcb.so";
    // A failure leaves it to the application object, which reports its own.
    dlopen(plugin.toLocal8Bit().constData(), RTLD_LAZY);
}
