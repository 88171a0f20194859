#pragma once

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// The OpenSSL functions the TLS ports call, looked up in libssl and libcrypto when the first TLS context
// is made. Linked to the program, the two libraries were mapped and relocated at every start (1.4 ms,
// a tenth of what the console took beyond an empty window), and most runs open no TLS port.
#define TOLVANE_OPENSSL_CALLS(F)        \
    F(BIO_free)                         \
    F(BIO_new_mem_buf)                  \
    F(ERR_clear_error)                  \
    F(ERR_error_string_n)               \
    F(ERR_get_error)                    \
    F(ERR_peek_last_error)              \
    F(ERR_reason_error_string)          \
    F(EVP_PKEY_free)                    \
    F(OPENSSL_cleanse)                  \
    F(OPENSSL_sk_num)                   \
    F(OPENSSL_sk_pop_free)              \
    F(OPENSSL_sk_value)                 \
    F(PEM_X509_INFO_read_bio)           \
    F(PEM_read_bio_PrivateKey)          \
    F(PEM_read_bio_X509)                \
    F(PEM_read_bio_X509_AUX)            \
    F(SSL_CTX_check_private_key)        \
    F(SSL_CTX_ctrl)                     \
    F(SSL_CTX_free)                     \
    F(SSL_CTX_get_cert_store)           \
    F(SSL_CTX_new)                      \
    F(SSL_CTX_set_default_verify_paths) \
    F(SSL_CTX_set_verify)               \
    F(SSL_CTX_use_PrivateKey)           \
    F(SSL_CTX_use_certificate)          \
    F(SSL_connect)                      \
    F(SSL_ctrl)                         \
    F(SSL_free)                         \
    F(SSL_get0_param)                   \
    F(SSL_get_error)                    \
    F(SSL_get_verify_result)            \
    F(SSL_new)                          \
    F(SSL_pending)                      \
    F(SSL_read)                         \
    F(SSL_set_fd)                       \
    F(SSL_write)                        \
    F(TLS_client_method)                \
    F(X509_INFO_free)                   \
    F(X509_STORE_add_cert)              \
    F(X509_VERIFY_PARAM_set1_host)      \
    F(X509_VERIFY_PARAM_set1_ip_asc)    \
    F(X509_free)                        \
    F(X509_verify_cert_error_string)

struct OpenSslCalls {
#define TOLVANE_OPENSSL_MEMBER(name) decltype(&::name) name = nullptr;
    TOLVANE_OPENSSL_CALLS(TOLVANE_OPENSSL_MEMBER)
#undef TOLVANE_OPENSSL_MEMBER
};

// Loads the libraries on the first call, from any thread. Raises ENetwork when they cannot be loaded or
// lack a function; a later call tries again.
const OpenSslCalls& OpenSsl();
