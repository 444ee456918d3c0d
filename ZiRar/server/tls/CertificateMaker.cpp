/*
 * Builds X.509 certificates with OpenSSL: a self-signed authority, and server certificates that it
 * signs. newCertificate sets the version, a random serial, the validity and the public key. Each
 * maker then adds the subject, issuer and extensions and signs last, because the signature covers
 * everything set before it. Steps are chained with &&, so the first failure skips the rest and the
 * maker returns null.
 */
#include "CertificateMaker.h"

#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace nimbra::tls {

namespace {

constexpr int kSerialBytes = 16;
// X.520's upper bound for the name attributes used here, in characters.
constexpr size_t kMaxNameCharacters = 64;

// At most `characters` UTF-8 characters of text, never cutting one.
std::string cutCharacters(std::string_view text, size_t characters)
{
    // Characters are counted by their lead bytes: after each step, end skips the continuation
    // bytes (10xxxxxx). With "éa" (three bytes) and a limit of 1, end stops at 2.
    size_t end = 0;
    for (size_t count = 0; end < text.size() && count < characters; ++count) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    return std::string(text.substr(0, end));
}

bool addNameEntry(X509_NAME* name, const char* field, std::string_view text)
{
    // A longer name is cut to 64 characters rather than refused. The length -1 reads value up to
    // its terminating zero, and -1, 0 append a new entry.
    const std::string value = cutCharacters(text, kMaxNameCharacters);
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                      -1, -1, 0) == 1;
}

bool setRandomSerial(X509* certificate)
{
    unsigned char bytes[kSerialBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    // Positive, and 16 bytes long whatever the draw.
    bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7F) | 0x40);
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    const bool set = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    return set;
}

bool setValidity(X509* certificate, std::time_t now, long days, std::time_t notAfterCap)
{
    // notAfter is now plus days or the cap, whichever comes first.
    const std::time_t end = std::min<std::time_t>(now + days * 24 * 60 * 60, notAfterCap);
    return ASN1_TIME_set(X509_getm_notBefore(certificate), now - kBackdateSeconds)
           && ASN1_TIME_set(X509_getm_notAfter(certificate), end);
}

bool addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The issuer lets keyid:always read the issuer's key identifier. The subject lets "hash" be
    // taken from its public key, which must already be set.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    const bool added = extension && X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// Takes value; false when the entry could not be added.
bool pushName(GENERAL_NAMES* entries, int type, ASN1_STRING* value)
{
    // A null value (a failed conversion) fails here without leaking. Once set0 runs, entry owns
    // value, and freeing entry frees it as well.
    GENERAL_NAME* entry = value ? GENERAL_NAME_new() : nullptr;
    if (!entry) {
        ASN1_STRING_free(value);
        return false;
    }
    GENERAL_NAME_set0_value(entry, type, value);
    if (sk_GENERAL_NAME_push(entries, entry) > 0)
        return true;
    GENERAL_NAME_free(entry);
    return false;
}

ASN1_STRING* dnsText(const std::string& name)
{
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (text && ASN1_STRING_set(text, name.data(), static_cast<int>(name.size())) != 1) {
        ASN1_IA5STRING_free(text);
        return nullptr;
    }
    return text;
}

// Built entry by entry rather than from a configuration text, so no host
// name can smuggle a second entry in through a comma.
bool addSubjectAltNames(X509* certificate, const CertificateNames& names)
{
    GENERAL_NAMES* entries = sk_GENERAL_NAME_new_null();
    bool built = entries != nullptr;
    for (const std::string& dns : names.dnsNames)
        built = built && pushName(entries, GEN_DNS, dnsText(dns));
    for (const std::string& ip : names.ipAddresses)
        built = built && pushName(entries, GEN_IPADD, a2i_IPADDRESS(ip.c_str()));
    // The extension is encoded from entries, so the list is freed here whether or not adding it
    // worked.
    built = built && X509_add1_ext_i2d(certificate, NID_subject_alt_name, entries, 0, X509V3_ADD_DEFAULT) == 1;
    GENERAL_NAMES_free(entries);
    return built;
}

CertificatePtr newCertificate(EVP_PKEY* key, std::time_t now, long days, std::time_t notAfterCap)
{
    CertificatePtr certificate(X509_new());
    // Version value 2 means X.509 version 3. The public key is set here, before any extension
    // needs it for a key identifier.
    if (!certificate || X509_set_version(certificate.get(), 2) != 1 || !setRandomSerial(certificate.get())
        || !setValidity(certificate.get(), now, days, notAfterCap) || X509_set_pubkey(certificate.get(), key) != 1)
        return nullptr;
    return certificate;
}

std::string dateText(std::time_t now)
{
    struct tm when {};
    gmtime_r(&now, &when);
    char text[16];
    // The UTC date as YYYY-MM-DD: ten characters and a terminator fit.
    std::strftime(text, sizeof text, "%Y-%m-%d", &when);
    return text;
}

}  // namespace

KeyPtr newKey() { return KeyPtr(EVP_EC_gen("P-256")); }

AuthorityName authorityNameFor(std::string_view userName, std::string_view hostName, std::time_t now)
{
    const std::string host(hostName.empty() ? "localhost" : hostName);
    return {"Nimbra 本地证书颁发机构 (" + host + ")", std::string(userName) + "@" + host + ", " + dateText(now)};
}

CertificatePtr makeAuthorityCertificate(EVP_PKEY* key, const AuthorityName& name, std::time_t now)
{
    // The cap equals the authority's own end, so it never shortens the authority.
    CertificatePtr certificate = newCertificate(key, now, kAuthorityDays, now + kAuthorityDays * 24L * 60 * 60);
    if (!certificate)
        return nullptr;
    X509* self = certificate.get();
    X509_NAME* subject = X509_get_subject_name(self);
    // Issuer equals subject, which makes the certificate self-signed. pathlen:0 lets it sign
    // server certificates but no further authority.
    const bool built = addNameEntry(subject, "O", "Nimbra Services") && addNameEntry(subject, "OU", name.unit)
                       && addNameEntry(subject, "CN", name.commonName) && X509_set_issuer_name(self, subject) == 1
                       && addExtension(self, self, NID_basic_constraints, "critical,CA:TRUE,pathlen:0")
                       && addExtension(self, self, NID_key_usage, "critical,keyCertSign,cRLSign")
                       && addExtension(self, self, NID_subject_key_identifier, "hash")
                       && X509_sign(self, key, EVP_sha256()) > 0;
    return built ? std::move(certificate) : nullptr;
}

CertificatePtr makeServerCertificate(EVP_PKEY* key, const CertificateNames& names, std::string_view commonName,
                                     X509* authority, EVP_PKEY* authorityKey, std::time_t now)
{
    // The authority's own end caps the server certificate, so it never outlasts its issuer.
    CertificatePtr certificate = newCertificate(key, now, kServerDays, notAfterOf(authority));
    if (!certificate)
        return nullptr;
    X509* leaf = certificate.get();
    X509_NAME* subject = X509_get_subject_name(leaf);
    const bool built = addNameEntry(subject, "O", "Nimbra Services")
                       && addNameEntry(subject, "CN", commonName.empty() ? "localhost" : commonName)
                       && X509_set_issuer_name(leaf, X509_get_subject_name(authority)) == 1
                       && addExtension(leaf, authority, NID_basic_constraints, "critical,CA:FALSE")
                       && addExtension(leaf, authority, NID_key_usage, "critical,digitalSignature")
                       && addExtension(leaf, authority, NID_ext_key_usage, "serverAuth")
                       && addExtension(leaf, authority, NID_subject_key_identifier, "hash")
                       && addExtension(leaf, authority, NID_authority_key_identifier, "keyid:always")
                       && addSubjectAltNames(leaf, names) && X509_sign(leaf, authorityKey, EVP_sha256()) > 0;
    return built ? std::move(certificate) : nullptr;
}

}  // namespace nimbra::tls
