#pragma once

#include <dlfcn.h>

#include <string>

// The loader's reason for the dlopen or dlsym that just failed, in words; dlerror() may have none.
inline std::string LoaderError() {
    const char* text = dlerror();
    return text ? text : "unknown error";
}
