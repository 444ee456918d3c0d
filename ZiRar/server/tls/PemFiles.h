#pragma once
// The administrator's own certificate: a PEM chain and its private key
// (they may be one file). Every way the pair can fail to serve gets its own
// message in plain words that names the file, for the console's box and the
// diagnostics sink, so the administrator can mend it while the site goes on
// serving HTTP.
//
// The chain may come in any order, as long as one certificate belongs to the
// key: it goes first, each issuer after what it signed, and certificates
// that belong to no link of that chain are left out.
#include <optional>
#include <string>

#include "OpenSsl.h"

namespace nimbra::tls {

std::optional<TlsCredential> loadPemCredential(const std::string& chainFile, const std::string& keyFile,
                                               std::string* error);

}  // namespace nimbra::tls
