#include "platform/files/WriteChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/Files.h"

namespace {
// Whether `path` exists; a regular file (a link followed) when it does.
bool ExistingRegular(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return false;
        throw Files::Error(path, errno);
    }
    int error = 0;
    const std::string problem = Files::KindProblem(status.st_mode, error);
    if (!problem.empty()) throw Files::Error(path, error, problem);
    return true;
}

// A folder this process may make files in, reported under `shownAs`: the name the operator gave.
void CheckFolderAs(const std::string& folder, const std::string& shownAs) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) throw Files::Error(shownAs, errno);
    if (!S_ISDIR(status.st_mode)) throw Files::Error(shownAs, ENOTDIR);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) throw Files::Error(shownAs, errno);
}
}  // namespace

void WriteChecks::CheckNewFile(const std::string& path, bool append) {
    if (!ExistingRegular(path)) {
        CheckFolderAs(Files::FolderOf(path), path);
        return;
    }
    if (!append) throw Files::Error(path, EEXIST);
    if (::access(path.c_str(), W_OK) != 0) throw Files::Error(path, errno);
}

// The save's own rules (links followed, hard links refused, a temporary file beside it), so the check
// and the write cannot disagree.
void WriteChecks::CheckReplaceable(const std::string& path) {
    Files::CheckWritable(path);
}

void WriteChecks::CheckFolder(const std::string& path) {
    CheckFolderAs(path, path);
}
