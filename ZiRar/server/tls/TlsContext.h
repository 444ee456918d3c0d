#pragma once
// The one SSL_CTX the HTTPS side serves every connection from, set up as
// Mozilla's "intermediate" configuration describes a server for today's
// clients: TLS 1.2 and 1.3 only, its cipher list and groups, the client's
// cipher preference, no renegotiation or compression; sessions resumed from
// a cache held in the server (no session tickets, whose key would live as
// long as the site runs and would unlock every recorded session); ALPN
// "http/1.1"; and kernel TLS asked for, so a connection whose keys the
// kernel took can send files with SSL_sendfile.
//
// The context is immutable once made and safe to share between threads;
// each connection makes its SSL from it.
#include <string>

#include "OpenSsl.h"

namespace nimbra::tls {

// Mozilla's intermediate set (server-side TLS guidelines, version 5.7).
inline constexpr const char* kIntermediateCiphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
inline constexpr const char* kTls13Suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
inline constexpr const char* kIntermediateGroups = "X25519:prime256v1:secp384r1";
inline constexpr long kSessionCacheSize = 20480;
inline constexpr long kSessionSeconds = 24 * 60 * 60;

// The server context for a credential. Nothing, with *error (OpenSSL's
// reasons), when OpenSSL refuses a part of it.
ContextPtr makeServerContext(const TlsCredential& credential, std::string* error);

}  // namespace nimbra::tls
