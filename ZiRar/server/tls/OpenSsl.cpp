#include "OpenSsl.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>

namespace nimbra::tls {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

BioPtr readerOf(std::string_view text)
{
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string textOf(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// No passphrase is ever asked for: a protected key fails to load.
int noPassphrase(char*, int, int, void*) { return -1; }

std::time_t secondsOf(const ASN1_TIME* time)
{
    struct tm when {};
    if (!time || ASN1_TIME_to_tm(time, &when) != 1)
        return 0;
    return timegm(&when);
}

}  // namespace

std::string takeOpenSslErrors()
{
    std::string reasons;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        if (!reasons.empty())
            reasons += "; ";
        reasons += text;
    }
    return reasons;
}

std::string pemOf(X509* certificate)
{
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), certificate) != 1)
        return {};
    return textOf(out.get());
}

std::string pemOf(EVP_PKEY* key)
{
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return textOf(out.get());
}

std::optional<std::vector<CertificatePtr>> certificatesOfPem(std::string_view pem)
{
    std::vector<CertificatePtr> certificates;
    BioPtr in = readerOf(pem);
    if (!in)
        return std::nullopt;
    while (X509* certificate = PEM_read_bio_X509(in.get(), nullptr, noPassphrase, nullptr))
        certificates.emplace_back(certificate);
    // The loop ends at the text's end ("no start line") or at a block that
    // cannot be read; only the first is the normal end.
    const unsigned long last = ERR_peek_last_error();
    if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        return certificates;
    }
    return std::nullopt;
}

KeyPtr keyOfPem(std::string_view pem)
{
    BioPtr in = readerOf(pem);
    return KeyPtr(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, noPassphrase, nullptr) : nullptr);
}

std::string sha256Fingerprint(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += pair;
    }
    return text;
}

std::string commonNameOf(X509* certificate)
{
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at < 0)
        return {};
    unsigned char* text = nullptr;
    const int length = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    std::string name = length > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<size_t>(length)) : "";
    OPENSSL_free(text);
    return name;
}

std::time_t notAfterOf(const X509* certificate) { return secondsOf(X509_get0_notAfter(certificate)); }

std::time_t notBeforeOf(const X509* certificate) { return secondsOf(X509_get0_notBefore(certificate)); }

}  // namespace nimbra::tls
