#pragma once
// The program folder's own certificate authority and the server certificate
// it issues for this machine, so HTTPS works on the home's devices without
// a public name: each device trusts the authority once, and every server
// certificate after that is trusted with it.
//
// Everything lives in a folder of its own below AppPath (kAuthorityFolder),
// outside the document root: mode 0700, the keys 0600, each file replaced
// whole so a reader never sees half of one. The authority is made on first
// use and kept; a damaged one is reported, never replaced, since replacing
// it would silently break every device that trusts it. The server
// certificate is disposable: it is issued again whenever it no longer fits.
// Calls from several processes on one folder (the console and a headless
// server) take turns on a lock.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "CertificateMaker.h"
#include "CertificateNames.h"
#include "OpenSsl.h"

namespace nimbra::tls {

// Below AppPath; the files inside it.
inline constexpr std::string_view kAuthorityFolder = "Https/";
inline constexpr std::string_view kAuthorityCertificateFile = "ca.crt";
inline constexpr std::string_view kAuthorityKeyFile = "ca.key";
inline constexpr std::string_view kServerCertificateFile = "server.crt";
inline constexpr std::string_view kServerKeyFile = "server.key";

// A server credential and whether it was issued just now.
struct ServerIssue {
    TlsCredential credential;
    bool issuedNow = false;
};

class LocalAuthority {
public:
    // The authority kept in folder (ending in "/"), made there when there
    // is none yet or when the one there is within kRenewBeforeDays of its
    // end (madeNow() says so, since every device must then trust the new
    // one). Nothing, with *error in plain words naming the file, when the
    // folder or a file cannot be used.
    static std::optional<LocalAuthority> openOrCreate(const std::string& folder, const AuthorityName& name,
                                                      std::time_t now, std::string* error);
    // The authority kept in folder, without making one: nothing with *error
    // left empty when none was made yet.
    static std::optional<LocalAuthority> open(const std::string& folder, std::string* error);

    X509* certificate() const { return m_certificate.get(); }
    std::string certificatePem() const { return pemOf(m_certificate.get()); }
    std::string fingerprint() const { return sha256Fingerprint(m_certificate.get()); }
    bool madeNow() const { return m_madeNow; }

    // The server certificate for names, as kept in the folder while it
    // still fits: signed by this authority, for exactly these names, with
    // its key, and more than kRenewBeforeDays from its end. Otherwise a new
    // key and certificate are issued and kept. Nothing with *error when
    // they cannot be written.
    std::optional<ServerIssue> serverCredential(const CertificateNames& names, std::string_view commonName,
                                                std::time_t now, std::string* error) const;

private:
    LocalAuthority(std::string folder, KeyPtr key, CertificatePtr certificate, bool madeNow);
    std::optional<TlsCredential> keptServerCredential(const CertificateNames& names, std::time_t now) const;

    std::string m_folder;
    KeyPtr m_key;
    CertificatePtr m_certificate;
    bool m_madeNow = false;
};

}  // namespace nimbra::tls
