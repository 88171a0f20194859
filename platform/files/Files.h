#pragma once

#include <string>
#include <string_view>

#include "platform/eventloop/Exception.h"

namespace Files {
// Writes `bytes` to a new file beside `path`, syncs it and renames it over `path`: the target is either
// left as it was or replaced whole. Throws EInOutError.
void WriteAtomically(const std::string& path, std::string_view bytes);
// The whole of a regular file of at most `limit` bytes. Throws EInOutError `Cannot read "path": reason`,
// a larger file with EFBIG.
std::string ReadAll(const std::string& path, size_t limit);
// The message of a failed file operation: `Cannot write "path": reason`.
EInOutError Error(const std::string& path, int osError);
}  // namespace Files
