#pragma once
// Media types from /etc/mime.types, for file types the store does not know.
#include <string>
#include <string_view>

namespace Apiloft {

// ext with or without its dot, any case; "" when unknown. The table is read
// once per process.
std::string mimeTypeForExtension(std::string_view ext);

}  // namespace Apiloft
