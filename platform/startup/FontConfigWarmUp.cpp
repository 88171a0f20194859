#include "platform/startup/FontConfigWarmUp.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <locale.h>
#include <cstdlib>
#include <exception>

FontConfigWarmUp::FontConfigWarmUp() {
    // Qt's connection to an X display takes this variable out of the environment while the thread
    // would be reading the environment; without it, nothing changes the environment meanwhile.
    if (std::getenv("DESKTOP_STARTUP_ID")) return;
    // Found where Qt's own libraries brought it in: linked to the program, the library came early in
    // the order the loader searches for every symbol of every library, Qt's plugins' too.
    const auto init = reinterpret_cast<decltype(&FcInit)>(dlsym(RTLD_DEFAULT, "FcInit"));
    if (!init) return;
    try {
        m_thread = std::thread([init] {
            // Qt sets the process's locale meanwhile; the configuration's numbers read the same in "C".
            const locale_t plain = newlocale(LC_ALL_MASK, "C", nullptr);
            if (plain) uselocale(plain);
            init();
            if (plain) {
                uselocale(LC_GLOBAL_LOCALE);
                freelocale(plain);
            }
        });
    } catch (const std::exception&) {
        // Qt reads the configuration itself, as it would without this.
    }
}

FontConfigWarmUp::~FontConfigWarmUp() {
    if (m_thread.joinable()) m_thread.join();
}
