/*
 * Turns the hand-written hexadecimal text of a signature into bytes, counting positions in UTF-8
 * characters so that a multibyte separator takes up one position.
 */
#include "SignatureCode.h"

namespace Pestwatch {

namespace {

// Splits UTF-8 text into characters; a byte that starts no valid sequence is
// a character of its own, so no input is lost.
std::vector<std::string_view> characters(std::string_view text)
{
    std::vector<std::string_view> result;
    size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<uint8_t>(text[at]);
        size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A lead byte whose sequence runs past the text or lacks continuation bytes stands alone:
        // C3 A9 is one character, C3 41 is two.
        if (at + length > text.size())
            length = 1;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<uint8_t>(text[at + k]) & 0xC0) != 0x80)
                length = 1;
        result.push_back(text.substr(at, length));
        at += length;
    }
    return result;
}

}  // namespace

int HexDigitValue(std::string_view character)
{
    if (character.size() != 1)
        return 0;
    const char c = character[0];
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

std::vector<uint8_t> DecodeSignatureCode(std::string_view code, int32_t length)
{
    if (length < 1)
        return {};
    const std::vector<std::string_view> chars = characters(code);
    auto digit = [&](size_t index) { return index < chars.size() ? HexDigitValue(chars[index]) : 0; };
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<uint8_t>(digit(3 * k) * 16 + digit(3 * k + 1));
    return bytes;
}

}  // namespace Pestwatch
