#include "platform/network/AvahiCalls.h"

#include <dlfcn.h>

#include <string>

#include "platform/eventloop/Exception.h"
#include "platform/eventloop/LoaderError.h"

namespace {
constexpr const char* kLibrary = "libavahi-client.so.3";

AvahiCalls Load() {
    // libavahi-common comes with it; its functions are found through the same handle. Never closed: a
    // browse thread left to end by itself may still be in the library when the program ends.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw Exception(std::string("browsing the network needs Avahi (") + kLibrary + "): " + LoaderError());
    AvahiCalls calls;
#define TOLVANE_AVAHI_FIND(name)                                                                             \
    calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(library, #name));                              \
    if (!calls.name)                                                                                         \
        throw Exception(std::string("browsing the network needs Avahi's ") + #name + ", which " + kLibrary + \
                        " lacks");
    TOLVANE_AVAHI_CALLS(TOLVANE_AVAHI_FIND)
#undef TOLVANE_AVAHI_FIND
    return calls;
}
}  // namespace

const AvahiCalls& Avahi() {
    // A failed load leaves it unset, so the next browse tries again.
    static const AvahiCalls calls = Load();
    return calls;
}
