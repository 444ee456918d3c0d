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
};

struct HttpsRouting {
    HttpsRoute route = HttpsRoute::Site;
    Reqwell::Answer answer;  // for Authority
};

// appPath ends in "/". Costs a comparison or two unless the request is one
// of these.
HttpsRouting routeHttps(const std::string& appPath, const ServerSettings& settings,
                        const Reqwell::HTTPINFO& request);

// The path below the document root at which the authority's folder lies
// ("/Https/"), both resolved through their symbolic links; "" when it lies
// outside the root (the usual case).
std::string authorityFolderBelowRoot(const std::string& appPath, const std::string& rootPath);

}  // namespace nimbra::tls
