#pragma once
// Owners for OpenSSL's objects, so every path out of a function frees them,
// and the few conversions the component needs in more than one place. An
// owner frees its object exactly once; a chain holds each certificate once.
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::tls {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePtr = std::unique_ptr<X509, CertificateFree>;
using ContextPtr = std::unique_ptr<SSL_CTX, ContextFree>;

// What a TLS server presents: its private key and its chain, the
// certificate for the key first, then each one's issuer.
struct TlsCredential {
    KeyPtr key;
    std::vector<CertificatePtr> chain;
};

// OpenSSL's reasons for the last failure on this thread, joined by "; ", and
// the queue emptied, so a later failure is not blamed on this one.
std::string takeOpenSslErrors();

// PEM texts of a certificate and of a private key (PKCS #8, unencrypted).
std::string pemOf(X509* certificate);
std::string pemOf(EVP_PKEY* key);

// Every certificate of a PEM text, in the text's order. Nothing when a
// block is damaged; an empty list when the text holds no certificate.
std::optional<std::vector<CertificatePtr>> certificatesOfPem(std::string_view pem);
// The first private key of a PEM text; nothing when there is none or it is
// protected by a passphrase (none is ever asked for).
KeyPtr keyOfPem(std::string_view pem);

// "AB:CD:...": the certificate's SHA-256 fingerprint as browsers and
// `openssl x509 -fingerprint -sha256` show it.
std::string sha256Fingerprint(X509* certificate);

// The subject's common name (UTF-8); "" when it has none.
std::string commonNameOf(X509* certificate);

// The certificate's end as seconds since the epoch.
std::time_t notAfterOf(const X509* certificate);
std::time_t notBeforeOf(const X509* certificate);

}  // namespace nimbra::tls
