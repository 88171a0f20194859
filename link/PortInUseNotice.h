#pragma once

#include <string>

// ser2net lets a second client of a port connect (and negotiate), then sends this text and closes the
// connection. Before the console takes a network port as its own, it holds back what the port sends
// until that cannot be the notice.
constexpr char kPortInUseNotice[] = "Port already in use\r\n";

enum class InUseNotice {
    // Could still become the notice: keep holding.
    MayBe,
    // The notice, and the server closed: the port is someone else's.
    Seen,
    // A board's bytes, or a close that is not the notice: hand over what was held.
    Not,
};

// What has arrived so far (`held`), and whether the server has closed since.
InUseNotice CheckInUseNotice(const std::string& held, bool closed);
