#include "platform/startup/FillsOnCallingThread.h"

#include <cstdlib>

void KeepFillsOnCallingThread() {
    // Qt looks only at whether the variable is set, whatever its value.
    setenv("QT_NO_GUI_THREADPOOL", "1", 0);
}
