#include "EndToEnd/ReplyCheck.h"

// The bench sees exactly the chunks the console was handed: the port shows each read's bytes to its
// OnBytesRead, on the GUI thread, whichever thread read them off the line.
namespace EndToEnd {
std::string* g_tap = nullptr;

void InstallTap() {
    Form1->ComPort1->OnBytesRead = [](const char* bytes, size_t size) {
        if (g_tap && size > 0) g_tap->append(bytes, size);
    };
}
}  // namespace EndToEnd
