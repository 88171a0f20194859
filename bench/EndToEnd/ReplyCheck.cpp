#include "EndToEnd/ReplyCheck.h"

#include <unistd.h>

// The port reads its bytes with read(2); the link maps that call here (-Wl,--wrap=read) so the bench
// sees exactly the chunks the console was handed, without a hook in the console.
namespace EndToEnd {
std::string* g_tap = nullptr;
}
extern "C" ssize_t __real_read(int fd, void* buffer, size_t size);
extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t size) {
    const ssize_t got = __real_read(fd, buffer, size);
    if (EndToEnd::g_tap && got > 0)
        EndToEnd::g_tap->append(static_cast<const char*>(buffer), static_cast<size_t>(got));
    return got;
}
