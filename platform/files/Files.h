#pragma once

#include <string>
#include <string_view>

#include "platform/eventloop/Exception.h"

namespace Files {
// Writes `bytes` to a new file beside the file `path` names, syncs it, renames it over that file and
// syncs the folder: the target is either left as it was or replaced whole. A symlink is followed and its
// target replaced, the link left as it is; an existing file keeps its permissions and, where this user
// may set them, its owner and group. A folder, a FIFO, a device or a socket is refused, and so is a file
// with several hard links: a new file would keep the other names on the old content. Throws EInOutError.
void WriteAtomically(const std::string& path, std::string_view bytes);
// What WriteAtomically would refuse before it writes anything: such a target, or a folder in which no
// file can be made. Throws the same EInOutError.
void CheckWritable(const std::string& path);
// The whole of a regular file of at most `limit` bytes. Throws EInOutError `Cannot read "path": reason`,
// a larger file with EFBIG.
std::string ReadAll(const std::string& path, size_t limit);
// The message of a failed file operation: `Cannot write "path": reason`, the system's reason or `reason`.
EInOutError Error(const std::string& path, int osError);
EInOutError Error(const std::string& path, int osError, const std::string& reason);
// The same for a read: `Cannot read "path": reason`.
EInOutError ReadError(const std::string& path, int osError);
EInOutError ReadError(const std::string& path, int osError, const std::string& reason);
// Why a file of this st_mode is no file to write or read whole ("it is a FIFO, not a regular file",
// strerror(EISDIR) for a folder), with its error in `osError`; empty for a regular file.
std::string KindProblem(unsigned int mode, int& osError);
// The folder a path's last name is in: "." for a bare name, "/" at the root.
std::string FolderOf(const std::string& path);
}  // namespace Files
