#include "platform/network/TlsContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/network/NetworkError.h"
#include "platform/network/OpenSslCalls.h"

namespace {
// Far above any certificate chain or key; a larger file is not one.
constexpr size_t kLargestFile = 1024 * 1024;

std::string OpenSslReason() {
    const unsigned long error = OpenSsl().ERR_peek_last_error();
    OpenSsl().ERR_clear_error();
    if (error == 0) return "not in PEM form";
    const char* reason = OpenSsl().ERR_reason_error_string(error);
    return reason ? reason : "not in PEM form";
}

// The mask drops the file type bits that st_mode also carries: 0100644 becomes "0644".
std::string Octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// The whole file, which must be a regular file: opened without waiting, so a FIFO or a device is
// refused instead of holding the open up.
std::string ReadRegularFile(const std::string& path, const std::string& what, bool secret) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Saved before the message is built, since allocating the strings may change errno.
        const int error = errno;
        throw ENetwork("cannot read the " + what + " " + path + ": " + std::strerror(error), error);
    }
    // Closes the descriptor on every way out, the throws below included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    // Asked of the open descriptor, not the path, so the checks hold for the very file that is
    // read even if the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        throw ENetwork("cannot read the " + what + " " + path + ": " + std::strerror(error), error);
    }
    if (!S_ISREG(status.st_mode))
        throw ENetwork("the " + what + " " + path + " is not a regular file", EINVAL);
    // Any group or other bit refuses a secret file: 0640 & 0077 leaves 0040 and is refused, while
    // 0600 and 0400 pass.
    if (secret && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw ENetwork("the " + what + " " + path + " can be read by others (mode " + Octal(status.st_mode) +
                           "); make it the owner's alone: chmod 600 " + path,
                       EACCES);
    if (static_cast<unsigned long long>(status.st_size) > kLargestFile)
        throw ENetwork("the " + what + " " + path + " is too large to be one", EFBIG);
    std::string content;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            throw ENetwork("cannot read the " + what + " " + path + ": " + std::strerror(error), error);
        }
        content.append(buffer, static_cast<size_t>(n));
        // Counted again while reading, because the file may have grown since fstat.
        if (content.size() > kLargestFile)
            throw ENetwork("the " + what + " " + path + " is too large to be one", EFBIG);
    }
    return content;
}

struct BioFree {
    void operator()(BIO* bio) const noexcept { OpenSsl().BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

Bio MemoryBio(const std::string& content) {
    Bio bio(OpenSsl().BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    if (!bio) throw ENetwork("out of memory", ENOMEM);
    return bio;
}

OPENSSL_STACK* Stack(STACK_OF(X509_INFO) * infos) {
    return reinterpret_cast<OPENSSL_STACK*>(infos);
}

void FreeInfo(void* info) {
    OpenSsl().X509_INFO_free(static_cast<X509_INFO*>(info));
}

void Trust(SSL_CTX* context, const std::string& path) {
    const std::string content = ReadRegularFile(path, "CA file", false);
    const Bio bio = MemoryBio(content);
    STACK_OF(X509_INFO)* infos = OpenSsl().PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
    if (!infos) throw ENetwork("the CA file " + path + " holds no certificate: " + OpenSslReason(), EINVAL);
    X509_STORE* store = OpenSsl().SSL_CTX_get_cert_store(context);
    int added = 0;
    bool failed = false;
    for (int i = 0; i < OpenSsl().OPENSSL_sk_num(Stack(infos)); ++i) {
        X509_INFO* info = static_cast<X509_INFO*>(OpenSsl().OPENSSL_sk_value(Stack(infos), i));
        if (!info->x509) continue;
        if (OpenSsl().X509_STORE_add_cert(store, info->x509) == 1)
            ++added;
        else
            failed = true;
    }
    OpenSsl().OPENSSL_sk_pop_free(Stack(infos), FreeInfo);
    if (failed) throw ENetwork("cannot use the CA file " + path + ": " + OpenSslReason(), EINVAL);
    if (added == 0) throw ENetwork("the CA file " + path + " holds no certificate", EINVAL);
}

void ShowCertificate(SSL_CTX* context, const std::string& path) {
    const std::string content = ReadRegularFile(path, "client certificate", false);
    const Bio bio = MemoryBio(content);
    X509* leaf = OpenSsl().PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr);
    if (!leaf)
        throw ENetwork("the client certificate " + path + " holds no certificate: " + OpenSslReason(),
                       EINVAL);
    const int used = OpenSsl().SSL_CTX_use_certificate(context, leaf);
    OpenSsl().X509_free(leaf);
    if (used != 1)
        throw ENetwork("cannot use the client certificate " + path + ": " + OpenSslReason(), EINVAL);
    // The rest of the file is the chain up to the CA.
    while (X509* link = OpenSsl().PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (OpenSsl().SSL_CTX_ctrl(context, SSL_CTRL_CHAIN_CERT, 0, link) != 1) {
            OpenSsl().X509_free(link);
            throw ENetwork("cannot use the client certificate " + path + ": " + OpenSslReason(), EINVAL);
        }
    }
    OpenSsl().ERR_clear_error();
}

// Passed through OpenSSL to GivePassPhrase. `asked` tells an encrypted key from a file that holds
// no key, and `given` points at the caller's value, which must live until the key is read.
struct PassPhrase {
    const std::optional<std::string>* given = nullptr;
    bool asked = false;
};

// OpenSSL's default would ask on the terminal, from whichever thread, and wait for ever.
int GivePassPhrase(char* buffer, int size, int, void* state) {
    auto& phrase = *static_cast<PassPhrase*>(state);
    phrase.asked = true;
    // Returning -1 makes the key's read fail, and UseKey then sees that a phrase was asked for but
    // not given.
    if (!*phrase.given || size <= 0) return -1;
    const std::string& text = **phrase.given;
    const int length = static_cast<int>(std::min<size_t>(text.size(), static_cast<size_t>(size)));
    std::memcpy(buffer, text.data(), static_cast<size_t>(length));
    return length;
}

void UseKey(SSL_CTX* context, const std::string& path, const std::string& certPath,
            const std::optional<std::string>& passPhrase) {
    std::string content = ReadRegularFile(path, "client key", true);
    const Bio bio = MemoryBio(content);
    PassPhrase phrase{&passPhrase};
    EVP_PKEY* key = OpenSsl().PEM_read_bio_PrivateKey(bio.get(), nullptr, GivePassPhrase, &phrase);
    // The key's text is not left in freed memory.
    OpenSsl().OPENSSL_cleanse(content.data(), content.size());
    if (!key) {
        if (phrase.asked && !passPhrase) {
            OpenSsl().ERR_clear_error();
            throw ENetwork("the client key " + path + " is protected by a pass phrase", EACCES)
                .WantingPassPhrase();
        }
        if (phrase.asked) {
            OpenSsl().ERR_clear_error();
            throw ENetwork("the pass phrase does not open the client key " + path, EACCES)
                .WantingPassPhrase();
        }
        throw ENetwork("the client key " + path + " holds no key: " + OpenSslReason(), EINVAL);
    }
    const int used = OpenSsl().SSL_CTX_use_PrivateKey(context, key);
    OpenSsl().EVP_PKEY_free(key);
    if (used != 1) throw ENetwork("cannot use the client key " + path + ": " + OpenSslReason(), EINVAL);
    if (OpenSsl().SSL_CTX_check_private_key(context) != 1)
        throw ENetwork("the client key " + path + " does not belong to the certificate " + certPath, EINVAL);
}
}  // namespace

void TlsContextFree::operator()(ssl_ctx_st* context) const noexcept {
    OpenSsl().SSL_CTX_free(context);
}

TlsContext MakeTlsContext(const TlsFiles& files) {
    OpenSsl().ERR_clear_error();
    TlsContext context(OpenSsl().SSL_CTX_new(OpenSsl().TLS_client_method()));
    if (!context) throw ENetwork("TLS cannot start: " + OpenSslReason(), ENOMEM);
    if (OpenSsl().SSL_CTX_ctrl(context.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1)
        throw ENetwork("TLS cannot be limited to version 1.2 and later: " + OpenSslReason(), EPROTO);
    OpenSsl().SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (files.caFile.empty()) {
        if (OpenSsl().SSL_CTX_set_default_verify_paths(context.get()) != 1)
            throw ENetwork("cannot read the system's certificates to trust: " + OpenSslReason(), EINVAL);
    } else {
        Trust(context.get(), files.caFile);
    }
    if (!files.certFile.empty()) {
        ShowCertificate(context.get(), files.certFile);
        UseKey(context.get(), files.keyFile.empty() ? files.certFile : files.keyFile, files.certFile,
               files.passPhrase);
    }
    return context;
}
