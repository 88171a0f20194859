#pragma once

#include <functional>
#include <string>

namespace tolvane::boardsim {

// The folder where simulated boards publish their ports as symbolic links to pty devices.
class PortDirectory {
public:
    using EnvLookup = std::function<const char*(const char*)>;

    // Order: explicitDir, TOLVANE_PORT_DIR, $XDG_RUNTIME_DIR/tolvane/ports, /tmp/tolvane-<uid>/ports.
    static std::string resolve(const std::string& explicitDir, const EnvLookup& env, unsigned uid);
    static std::string resolve(const std::string& explicitDir);

    // Creates missing components with mode 0700.
    static bool ensure(const std::string& dir, std::string& error);

    // Publishes name -> device, replacing an existing link of that name but never another file.
    static bool registerLink(const std::string& dir, const std::string& name, const std::string& device,
                             std::string& error);

    // Removes the link only while it still points at device, so a newer board of the same name
    // keeps its link.
    static bool removeLinkIfOwned(const std::string& linkPath, const std::string& device);
};

}  // namespace tolvane::boardsim
