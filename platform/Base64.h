#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Text is converted to the system code page first, as credentials were
// encoded by browsers on the same code page.
std::string Base64Encode(std::string_view utf8Text);
std::string base64EncodeBytes(std::string_view bytes);
// Empty optional for text that is not valid Base64.
std::optional<std::string> base64DecodeBytes(std::string_view text);

}  // namespace platform
