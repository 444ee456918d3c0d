#pragma once
// What HTTPS adds to the site's addresses, decided before a request goes its
// usual way (and before authentication: the authority's certificate is
// public, and a phone must be able to fetch it before it can send a password
// safely):
// - kAuthorityUrl serves the local authority's certificate, so a phone can
//   install it from the site, while HTTPS is on with the generated
//   certificate; GET and HEAD only.
// - Nothing below the authority's folder is ever served, even when the
//   administrator made the document root a folder that holds it (AppPath
//   itself, say): its keys are the site's secrets.
// - With HttpsRedirect, a plain request is sent over to HTTPS while HTTPS
//   listens (never to a port nobody answers), except kAuthorityUrl, which a
//   phone fetches over HTTP before it trusts anything. Before
//   authentication, so the password then travels encrypted. 307: the method
//   and body are kept, and browsers do not remember it, so turning HTTPS
//   off later strands nobody (a 301 or 308 would be kept).
#include <cstdint>
#include <string>
#include <string_view>

#include "FileAnswer.h"
#include "HTTPINFO.h"
#include "ServerSettings.h"

namespace nimbra::tls {

// The certificate's fixed address: at the root, so it is short to type on a
// phone; ".crt", which Android's and iOS's installers take for a
// certificate; and a name of this program's, so no file of the site is
// shadowed by accident.
inline constexpr std::string_view kAuthorityUrl = "/nimbra-ca.crt";
inline constexpr std::string_view kAuthorityType = "application/x-x509-ca-cert";

// HTTPS is on and its certificate is the one the local authority issues.
bool usesLocalAuthority(const ServerSettings& settings);

enum class HttpsRoute {
    Site,       // the request goes its usual way
    Hidden,     // inside the authority's folder: answered as not found
    Authority,  // answered with the certificate (or 404 while none was made)
    Failed,     // the certificate is there but cannot be read (reported): 500
    Redirect,   // answered 307 with the same target over HTTPS
};

struct HttpsRouting {
    HttpsRoute route = HttpsRoute::Site;
    Reqwell::Answer answer;  // for Authority and Redirect
};

// What the connection knows of a request that the request does not say.
struct ConnectionFacts {
    bool plain = true;         // it came over plain HTTP
    uint16_t httpsPort = 0;    // HTTPS listens on it; 0 while it does not
    std::string_view target;   // the request line's target as sent
};

// appPath ends in "/". Costs a comparison or two unless the request is one
// of these.
HttpsRouting routeHttps(const std::string& appPath, const ServerSettings& settings,
                        const Reqwell::HTTPINFO& request, const ConnectionFacts& connection);

// "https://" + host + (":" + port unless 443) + path and query of target;
// host is Host's (brackets kept, its port dropped), else ServerUrl's. ""
// when neither names a host or target is no path or http URL.
std::string httpsLocation(std::string_view host, std::string_view serverUrl, uint16_t httpsPort,
                          std::string_view target);

// The request line's target: between its first blank and its last.
std::string_view targetOfRequestLine(std::string_view requestLine);

// The path below the document root at which the authority's folder lies
// ("/Https/"), both resolved through their symbolic links; "" when it lies
// outside the root (the usual case).
std::string authorityFolderBelowRoot(const std::string& appPath, const std::string& rootPath);

}  // namespace nimbra::tls
