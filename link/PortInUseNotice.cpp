/*
 * Compares the held bytes with the start of the notice; how much must match depends on whether the
 * connection has closed.
 */
#include "link/PortInUseNotice.h"

#include <string_view>

InUseNotice CheckInUseNotice(const std::string& held, bool closed) {
    const std::string_view notice = kPortInUseNotice;
    // The line end may be cut off by the close.
    const std::string_view bare = notice.substr(0, notice.find('\r'));
    // Needs at least the 19 bytes before the CR.
    if (closed)
        return !held.empty() && notice.starts_with(held) && held.size() >= bare.size() ? InUseNotice::Seen
                                                                                       : InUseNotice::Not;
    // Even the full notice stays MayBe until the close.
    if (held.size() > notice.size() || !notice.starts_with(held)) return InUseNotice::Not;
    return InUseNotice::MayBe;
}
