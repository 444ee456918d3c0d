#pragma once
// A response body readied to go out through the content scanner (DataScan 1):
// bytes in memory are scanned in place at once; a file body gets a filter
// that scans it in overlapping chunks while it is sent, so the file itself
// stays as it is and memory stays bounded whatever its size. Nothing changes
// when the signature file lists no signature.
#include <string>

#include "Response.h"

namespace nimbra {

void scanOutgoingBody(Response& response, const std::string& signatureFile);

}  // namespace nimbra
