#pragma once

#include <string>

#include "platform/eventloop/Exception.h"

// What a later write will meet, checked before a run starts, so that a run is not refused at its end
// for a file it could have been refused for at once. Nothing is created or changed. Each throws
// EInOutError `Cannot write "path": reason`.
namespace WriteChecks {
// A file that will be created, or with `append` added to: refused when it exists and `append` is not
// given, when it is no regular file, or when it or its folder may not be written.
void CheckNewFile(const std::string& path, bool append);
// A file that will be written whole beside its place and renamed over it: an existing one must be a
// regular file, and its folder one this process may write in.
void CheckReplaceable(const std::string& path);
// An existing folder that files will be created in.
void CheckFolder(const std::string& path);
}  // namespace WriteChecks
