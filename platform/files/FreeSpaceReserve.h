#pragma once

#include <cstdint>

// The room a long recording leaves on its disk: the larger of 256 MiB and 2 % of the file system, so
// that the rest of the system (and the recording's own end) still finds space.
namespace FreeSpaceReserve {
inline constexpr uint64_t kLeastBytes = uint64_t{256} * 1024 * 1024;

constexpr uint64_t For(uint64_t totalBytes) {
    const uint64_t share = totalBytes / 50;
    return share > kLeastBytes ? share : kLeastBytes;
}
constexpr bool Below(uint64_t freeBytes, uint64_t totalBytes) {
    return freeBytes < For(totalBytes);
}
// How much may be written before free space must be looked at again: half the room above the reserve,
// so that even one writer at full speed looks again before it reaches the reserve.
constexpr uint64_t BytesBeforeNextLook(uint64_t freeBytes, uint64_t totalBytes) {
    const uint64_t reserve = For(totalBytes);
    return freeBytes > reserve ? (freeBytes - reserve) / 2 : 0;
}
}  // namespace FreeSpaceReserve
