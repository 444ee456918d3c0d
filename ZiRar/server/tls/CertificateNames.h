#pragma once
// The names a certificate for this machine's site must hold so that every
// address a browser or phone of the home uses for it matches: localhost and
// the loopback addresses, the host name and its mDNS name, and the LAN
// addresses. Kept in one canonical form (DNS names in lower case, addresses
// as inet_ntop writes them, each once, sorted), so two lists compare equal
// exactly when they name the same things.
#include <string>
#include <string_view>
#include <vector>

#include <openssl/x509.h>

#include "LanAddresses.h"

namespace nimbra::tls {

struct CertificateNames {
    std::vector<std::string> dnsNames;
    std::vector<std::string> ipAddresses;

    bool operator==(const CertificateNames&) const = default;
};

// localhost, 127.0.0.1, ::1, the host name and "<first label>.local" (when
// the host name is a usable DNS name), and every address given.
CertificateNames namesForMachine(std::string_view hostName, const std::vector<platform::LanAddress>& addresses);

// The subjectAltName entries of a certificate, in the same form; empty when
// it has none.
CertificateNames namesOf(const X509* certificate);

// A host name that a certificate may carry as a DNS name: letters, digits
// and hyphens in dot-separated labels of 1 to 63 characters, no hyphen at a
// label's ends, at most 253 characters.
bool isDnsName(std::string_view name);

}  // namespace nimbra::tls
