#pragma once

#include <functional>
#include <string>

namespace tolvane::boardsim {

// The folder where simulated boards publish their ports as symbolic links to pty devices.
class PortDirectory {
public:
    using EnvLookup = std::function<const char*(const char*)>;

    // Order: explicitDir, TOLVANE_PORT_DIR, $XDG_RUNTIME_DIR/tolvane/ports, /tmp/tolvane-<uid>/ports.
    // `fallback` tells whether the last, shared one was chosen.
    static std::string resolve(const std::string& explicitDir, const EnvLookup& env, unsigned uid,
                               bool* fallback = nullptr);
    static std::string resolve(const std::string& explicitDir, bool* fallback = nullptr);

    // Creates missing components with mode 0700. A `fallback` folder lies where any user could have
    // made it first, so it and its parent must be directories of this user's that nobody else may
    // write to.
    static bool ensure(const std::string& dir, std::string& error, bool fallback = false);

    // Holds the name for this process while the descriptor it returns is open: a lock on DIR/.NAME.lock
    // (hidden, so no console lists it). A second simulator of a name already served is refused with
    // the reason instead of taking over the first one's link. -1 with error set when refused.
    static int claimName(const std::string& dir, const std::string& name, std::string& error);
    static void releaseName(const std::string& dir, const std::string& name, int fd);

    // Publishes name -> device, replacing an existing link of that name to a pseudo-terminal (one a
    // simulator that is gone left behind) but never another file, nor the operator's link to a device
    // or an address.
    static bool registerLink(const std::string& dir, const std::string& name, const std::string& device,
                             std::string& error);

    // Removes the link only while it still points at device, so a newer board of the same name
    // keeps its link.
    static bool removeLinkIfOwned(const std::string& linkPath, const std::string& device);
};

}  // namespace tolvane::boardsim
