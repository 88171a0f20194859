#include "platform/startup/FontConfigWarmUp.h"

#include <fontconfig/fontconfig.h>

#include <locale.h>
#include <cstdlib>
#include <exception>

FontConfigWarmUp::FontConfigWarmUp() {
    // Qt's connection to an X display takes this variable out of the environment while the thread
    // would be reading the environment; without it, nothing changes the environment meanwhile.
    if (std::getenv("DESKTOP_STARTUP_ID")) return;
    try {
        m_thread = std::thread([] {
            // Qt sets the process's locale meanwhile; the configuration's numbers read the same in "C".
            const locale_t plain = newlocale(LC_ALL_MASK, "C", nullptr);
            if (plain) uselocale(plain);
            FcInit();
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
