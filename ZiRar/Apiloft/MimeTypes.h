#pragma once
// Media types from /etc/mime.types, for file types the store does not know.
#include <string>
#include <string_view>
#include <unordered_map>

namespace Apiloft {

// ext with or without its dot, any case; "" when unknown. The table is read
// once per process.
std::string mimeTypeForExtension(std::string_view ext);

// The mime.types format: "type ext ext ..." per line, "#" comments. Keys are
// extensions in lower case without a dot; the first line naming an extension wins.
std::unordered_map<std::string, std::string> parseMimeTypes(std::string_view text);

}  // namespace Apiloft
