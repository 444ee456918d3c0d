/*
 * Gathers the names a certificate for this machine should carry, and reads back the names a
 * certificate does carry. Both go into the same CertificateNames form, so the two can be compared
 * with ==. Addresses pass through inet_pton and inet_ntop, and DNS names are lower-cased in ASCII.
 * Both lists end sorted with duplicates removed.
 */
#include "CertificateNames.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

#include "CodePage.h"

namespace nimbra::tls {

namespace {

constexpr size_t kMaxDnsName = 253;
constexpr size_t kMaxLabel = 63;

bool isLabel(std::string_view label)
{
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-')
        return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// The address as inet_ntop writes it ("::1", "fd00::5"), or "" when the text
// is no address.
std::string canonicalAddress(std::string_view text)
{
    const std::string address(text);
    unsigned char bytes[sizeof(in6_addr)];
    char written[INET6_ADDRSTRLEN];
    // A colon means IPv6. Text that parses in neither family, such as a scoped "fe80::1%eth0",
    // yields "". Writing the address back turns "FD00:0::5" into "fd00::5".
    const int family = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
    if (inet_pton(family, address.c_str(), bytes) != 1 || !inet_ntop(family, bytes, written, sizeof written))
        return {};
    return written;
}

std::string addressOfOctets(const ASN1_OCTET_STRING* octets)
{
    const int length = ASN1_STRING_length(octets);
    const unsigned char* bytes = ASN1_STRING_get0_data(octets);
    char written[INET6_ADDRSTRLEN];
    // Only 4- or 16-byte values are addresses; any other length gives "".
    const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : 0;
    if (family == 0 || !inet_ntop(family, bytes, written, sizeof written))
        return {};
    return written;
}

void sortUnique(std::vector<std::string>& names)
{
    std::sort(names.begin(), names.end());
    // Sorting first lets unique drop every duplicate, so lists holding the same names in any order
    // compare equal.
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

void addAddress(CertificateNames& names, std::string_view text)
{
    if (std::string address = canonicalAddress(text); !address.empty())
        names.ipAddresses.push_back(std::move(address));
}

struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

}  // namespace

bool isDnsName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxDnsName)
        return false;
    size_t start = 0;
    while (true) {
        const size_t dot = name.find('.', start);
        // Each dot-separated label is checked, so an empty label from a leading, doubled or
        // trailing dot ("a..b", "a.b.") fails.
        if (!isLabel(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

CertificateNames namesForMachine(std::string_view hostName, const std::vector<platform::LanAddress>& addresses)
{
    CertificateNames names;
    names.dnsNames.push_back("localhost");
    // Host "Box.lan" gives "box.lan" and "box.local". A host of "box.local" yields that name
    // twice, and sortUnique removes the copy.
    const std::string host = platform::toLowerAscii(hostName);
    if (isDnsName(host)) {
        names.dnsNames.push_back(host);
        // mDNS (Avahi) answers for the first label under .local.
        names.dnsNames.push_back(host.substr(0, host.find('.')) + ".local");
    }
    addAddress(names, "127.0.0.1");
    addAddress(names, "::1");
    for (const platform::LanAddress& address : addresses)
        addAddress(names, address.text);
    sortUnique(names.dnsNames);
    sortUnique(names.ipAddresses);
    return names;
}

CertificateNames namesOf(const X509* certificate)
{
    CertificateNames names;
    std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> entries(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; entries && i < sk_GENERAL_NAME_num(entries.get()); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(entries.get(), i);
        if (entry->type == GEN_DNS) {
            const ASN1_IA5STRING* text = entry->d.dNSName;
            // Lower-cased to match namesForMachine. Entry types other than DNS names and IP
            // addresses are skipped.
            names.dnsNames.push_back(platform::toLowerAscii(std::string_view(
                reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                static_cast<size_t>(ASN1_STRING_length(text)))));
        } else if (entry->type == GEN_IPADD) {
            if (std::string address = addressOfOctets(entry->d.iPAddress); !address.empty())
                names.ipAddresses.push_back(std::move(address));
        }
    }
    sortUnique(names.dnsNames);
    sortUnique(names.ipAddresses);
    return names;
}

}  // namespace nimbra::tls
