#pragma once
// Makes the local authority's certificate and the server certificates it
// signs, with what today's browsers and phones check: version 3, a random
// 128-bit serial (Firefox refuses two certificates with one issuer and
// serial), SHA-256 signatures over P-256 keys, the authority marked as a CA
// that signs certificates only, and server certificates limited to TLS
// server use and carrying every name in subjectAltName. No files: the
// caller keeps what it makes.
#include <ctime>
#include <string>

#include "CertificateNames.h"
#include "OpenSsl.h"

namespace nimbra::tls {

// Validity. The authority is what every device of the home trusts by hand,
// so it lasts ten years. A server certificate lasts 397 days: Apple's
// devices refuse any server certificate valid for more than 825 days, and
// browsers cap publicly trusted ones at 398; staying under both costs
// nothing, as a fresh one is issued 30 days before the end without anybody
// touching a device.
constexpr int kAuthorityDays = 3650;
constexpr int kServerDays = 397;
constexpr int kRenewBeforeDays = 30;
// Certificates start a day early, so a phone whose clock runs behind
// accepts them at once.
constexpr long kBackdateSeconds = 24 * 60 * 60;

// A new P-256 key; null when none could be made (takeOpenSslErrors says why).
KeyPtr newKey();

// Who the authority is: shown by phones and browsers when it is installed.
struct AuthorityName {
    std::string commonName;  // "Nimbra 本地证书颁发机构 (host)"
    std::string unit;        // "user@host, 2025-06-01"
};
AuthorityName authorityNameFor(std::string_view userName, std::string_view hostName, std::time_t now);

// The authority's self-signed certificate for key, valid from now on.
CertificatePtr makeAuthorityCertificate(EVP_PKEY* key, const AuthorityName& name, std::time_t now);

// A server certificate for key with names (commonName: what tools show as
// its subject; browsers read only the names), signed by the authority and
// never valid beyond it.
CertificatePtr makeServerCertificate(EVP_PKEY* key, const CertificateNames& names, std::string_view commonName,
                                     X509* authority, EVP_PKEY* authorityKey, std::time_t now);

}  // namespace nimbra::tls
