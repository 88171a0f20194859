#pragma once

#include <string>
#include <vector>

// What the system said about a device when it was opened.
struct OpenedDevice {
    // The operator's port name: "COM1", "ttyACM0" or "/dev/ttyACM0".
    std::string port;
    // The port name is an entry of the port folder, which may point elsewhere later.
    bool portIsFolderEntry = false;
    // The device itself, links followed: "/dev/ttyACM0".
    std::string device;
    // Links to it under /dev/serial/by-id (vendor, product, serial number) and /dev/serial/by-path
    // (the USB socket), as udev made them; sorted.
    std::vector<std::string> byId;
    std::vector<std::string> byPath;
};

// How a board is known again after it went away: the surest name the system gave it. A board that
// returns under another device name (ttyACM1, because a program still held ttyACM0) keeps its by-id
// name; the same socket keeps its by-path name; a port-folder name is followed wherever it points.
struct BoardIdentity {
    // None: a pseudo-terminal by its own name, which never returns and may next name another program's
    // terminal.
    enum class Kind { SerialNumber, UsbSocket, PortName, DevicePath, None };
    Kind kind = Kind::None;
    // The name to look for: a /dev/serial link, the port name or the device path.
    std::string name;
};

BoardIdentity IdentifyBoard(const OpenedDevice& opened);

// The port name to keep once the board is back on `device`: a port-folder name stays, a device name
// follows the device ("ttyACM0" becomes "ttyACM1", "/dev/ttyACM0" becomes "/dev/ttyACM1").
std::string PortNameOnReturn(const OpenedDevice& opened, const std::string& device);
