/*
 * Base64 through libsodium's original, padded variant. Base64Encode converts UTF-8 text to the
 * system code page before encoding; the byte functions work on bytes as given.
 */
#include "Base64.h"

#include <sodium.h>

#include "CodePage.h"

namespace platform {

std::string Base64Encode(std::string_view utf8Text) { return base64EncodeBytes(toCodePage(utf8Text)); }

std::string base64EncodeBytes(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string encoded(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    // sodium_base64_ENCODED_LEN counts that terminator.
    encoded.resize(encoded.size() - 1);  // the terminator sodium writes
    return encoded;
}

std::optional<std::string> base64DecodeBytes(std::string_view text)
{
    // At most three bytes come from every four characters, plus three spare; length then gives the
    // true size.
    std::string decoded(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), text.data(),
                          text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return std::nullopt;
    decoded.resize(length);
    return decoded;
}

}  // namespace platform
