#pragma once
// What the HTTPS side serves with, prepared from the settings when the site
// starts: the server context over the administrator's PEM pair, or over a
// certificate of the local authority for every name of this machine (the
// authority made on first use, the certificate issued again when the
// machine's addresses changed or it nears its end). A failure leaves HTTPS
// off with one message for the administrator; HTTP serves on regardless.
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "LanAddresses.h"
#include "OpenSsl.h"
#include "ServerSettings.h"

namespace nimbra::tls {

// What the generated certificate is made for, read by the caller
// (HostState's names and platform::lanAddresses()).
struct Machine {
    std::string hostName;
    std::string userName;
    std::vector<platform::LanAddress> addresses;
};

struct HttpsSetup {
    ContextPtr context;
    bool generated = false;             // the local authority's certificate
    std::string authorityFingerprint;   // when generated
    bool authorityMadeNow = false;      // every device must trust it (anew)
    bool certificateIssuedNow = false;
};

// The folder of the program folder's authority (ending in "/").
std::string authorityFolderOf(const std::string& appPath);

// Nothing, with *error naming what to mend (and saying that HTTP still
// serves), when HTTPS cannot be served with these settings.
std::optional<HttpsSetup> prepareHttps(const std::string& appPath, const ServerSettings& settings,
                                       const Machine& machine, std::time_t now, std::string* error);

}  // namespace nimbra::tls
