#include "platform/network/OpenSslCalls.h"

#include <dlfcn.h>

#include <cerrno>
#include <string>

#include "platform/eventloop/LoaderError.h"
#include "platform/network/NetworkError.h"

static_assert(OPENSSL_VERSION_MAJOR == 3, "built for the ABI of OpenSSL 3, whose library is libssl.so.3");

namespace {
constexpr const char* kLibrary = "libssl.so.3";

OpenSslCalls Load() {
    // libcrypto comes with it; its functions are found through the same handle. Never closed: both
    // libraries stay loaded to the end of the program in any case.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw ENetwork(std::string("TLS needs OpenSSL (") + kLibrary + "): " + LoaderError(), ENOENT);
    OpenSslCalls calls;
#define TOLVANE_OPENSSL_FIND(name)                                                                     \
    calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(library, #name));                        \
    if (!calls.name)                                                                                   \
        throw ENetwork(std::string("TLS needs OpenSSL's ") + #name + ", which " + kLibrary + " lacks", \
                       ENOSYS);
    TOLVANE_OPENSSL_CALLS(TOLVANE_OPENSSL_FIND)
#undef TOLVANE_OPENSSL_FIND
    return calls;
}
}  // namespace

const OpenSslCalls& OpenSsl() {
    // A failed load leaves it unset, so the next TLS port tries again.
    static const OpenSslCalls calls = Load();
    return calls;
}
