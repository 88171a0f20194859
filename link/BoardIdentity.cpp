/*
 * Chooses the most lasting name by which to find an opened device again, falling from one source
 * to the next, and later turns the device found into the port name to keep.
 */
#include "link/BoardIdentity.h"

BoardIdentity IdentifyBoard(const OpenedDevice& opened) {
    using Kind = BoardIdentity::Kind;
    if (!opened.byId.empty()) return {Kind::SerialNumber, opened.byId.front()};
    if (!opened.byPath.empty()) return {Kind::UsbSocket, opened.byPath.front()};
    if (opened.portIsFolderEntry) return {Kind::PortName, opened.port};
    const std::string& device = opened.device.empty() ? opened.port : opened.device;
    // rfind from position 0 is a prefix test.
    if (device.rfind("/dev/pts/", 0) == 0) return {Kind::None, {}};
    return {Kind::DevicePath, device};
}

std::string PortNameOnReturn(const OpenedDevice& opened, const std::string& device) {
    if (opened.portIsFolderEntry || device.empty() || device == opened.device) return opened.port;
    if (!opened.port.empty() && opened.port.front() == '/') return device;
    static constexpr char kDev[] = "/dev/";
    // "/dev/ttyACM1" shortens to "ttyACM1"; a path with a further slash, such as "/dev/usb/x",
    // stays whole.
    const bool directlyInDev =
        device.rfind(kDev, 0) == 0 && device.find('/', sizeof kDev - 1) == std::string::npos;
    return directlyInDev ? device.substr(sizeof kDev - 1) : device;
}
