#pragma once

#include <string>
#include <vector>

class AdvertisedPorts;

// The serial ports the console offers: kernel serial devices plus the links of the port folder,
// where simulated boards and the operator publish names such as "COM1 -> /dev/pts/4", or a network
// port's address: "RACK3 -> rfc2217://rack3:2001".
namespace PortRegistry {
// $TOLVANE_PORT_DIR, else $XDG_RUNTIME_DIR/tolvane/ports, else /tmp/tolvane-<uid>/ports; empty values
// count as unset. The folder need not exist.
std::string PortFolder();
// The port folder, its missing folders made (mode 0700); raises EInOutError when it cannot be made or
// is a /tmp fallback that may not be used.
std::string MakePortFolder();
// The ports the network advertises, kept up to date by whoever browses for them: listed beside the
// folder's names and reached by the address they were advertised at. A folder's entry of the same name
// comes first.
AdvertisedPorts& Advertised();
// From now on the name leads to the network address, whatever the folder or the network says of it
// (--address).
void SetAddressFor(const std::string& name, const std::string& address);
// Each name once, sorted without regard to case, the advertised ones among them. Of the port folder,
// only devices and links are ports: folders and plain files in it are not listed. A port folder that exists
// but cannot be listed raises EComPort "Registry error" with the OS error; so does the /tmp fallback when it
// or its parent is not a directory of this user's that nobody else may write to (ENOTDIR, EPERM).
std::vector<std::string> PortNames();
// The path to open for a port: an absolute path as it is, else the folder's port of that name,
// else /dev/<name>. Empty for a name that names no port or would leave those folders. A fallback
// folder that may not be used is passed over.
std::string DevicePath(const std::string& name);
// Whether a name as the operator writes it leads somewhere without asking the network: the port folder's
// port of that name, else a device there now (a path, or /dev/<name>), or an address given for it.
bool FoundLocally(const std::string& name);
// Why a name found nowhere cannot be opened, in words: where it was looked for and which names exist
// ("no port named X in DIR, /dev or the ports advertised on the network; known: A, B, rack-b1 (network)").
std::string NoSuchPort(const std::string& name);
// What a port's link says of a network port: the address it holds as its target ("rfc2217://rack3:2001"),
// with the folder it lives in (for the TLS files the address names); or why it is meant as one and cannot
// be (a target too long, another scheme, a link to a link that holds an address). All empty for a
// device. Such a link dangles as a file, yet names a port.
struct NetworkLinkTarget {
    std::string address;
    std::string folder;
    std::string refusal;
};
NetworkLinkTarget NetworkLinkOf(const std::string& name);
// The address alone, else empty.
std::string NetworkAddressOf(const std::string& name);
// The device a path leads to, links followed ("/dev/ttyACM0"); empty when it leads nowhere now.
std::string RealDevice(const std::string& path);
// The entries of a folder (such as /dev/serial/by-id) that lead to `device`, as full paths, sorted.
// None when the folder cannot be read.
std::vector<std::string> LinksTo(const std::string& folder, const std::string& device);
}  // namespace PortRegistry
