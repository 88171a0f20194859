#pragma once

#include <memory>
#include <optional>
#include <string>

struct ssl_ctx_st;

// The files a TLS port names; paths as given, already made absolute.
struct TlsFiles {
    std::string caFile, certFile, keyFile;
    std::optional<std::string> passPhrase;
};

struct TlsContextFree {
    void operator()(ssl_ctx_st* context) const noexcept;
};
using TlsContext = std::unique_ptr<ssl_ctx_st, TlsContextFree>;

// A client context for TLS 1.2 or later that checks the server against caFile (else the system's store)
// and shows certFile with its key. The files are read here, which may block for long (a FIFO is refused,
// but a dead mount is not known in advance): never on the GUI thread. Each file must be a regular file,
// and the key readable by its owner alone, as ssh wants it. Raises ENetwork with the reason, marked as
// PassPhraseWanted when the key is protected by a pass phrase that was not given.
TlsContext MakeTlsContext(const TlsFiles& files);
