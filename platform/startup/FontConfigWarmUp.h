#pragma once

#include <thread>

// Reads the system's font configuration on a thread of its own while the application object connects
// to the display. fontconfig's first start (parsing its configuration files, mapping its caches) is the
// largest single part of putting up a window with text, and it waits for nothing the display does.
// Qt's font database starts fontconfig the same way later and finds it started; should Qt get there
// first, fontconfig builds a second configuration and keeps one of the two, so the outcome is the same.
// Without fontconfig among Qt's libraries nothing is read here.
class FontConfigWarmUp {
public:
    FontConfigWarmUp();
    // Waits for the thread.
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

private:
    std::thread m_thread;
};
