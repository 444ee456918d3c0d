/*
 * Converts value data between its typed or shown form and the bytes kept in the store, per value
 * type. storedBytesFor parses command-line data into bytes: numbers low byte first, texts in the
 * code page, and multi-texts each ended by a NUL with one more NUL at the end. displayText and
 * exportLine go the other way for query and export. They fall back to hex digits for other types
 * and for a DWORD whose size is not four bytes. One type table serves both name lookups and marks
 * which types add may write.
 */
#include "RegValueText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "CodePage.h"

namespace Apiloft {

namespace {

struct TypeName {
    uint32_t type;
    std::string_view name;
    bool acceptedByAdd;
};

// acceptedByAdd is false for types that can be shown but not created with /t.
constexpr std::array<TypeName, 6> kTypeNames{{
    {REG_NONE, "REG_NONE", false},
    {REG_SZ, "REG_SZ", true},
    {2, "REG_EXPAND_SZ", false},
    {REG_BINARY, "REG_BINARY", true},
    {REG_DWORD, "REG_DWORD", true},
    {REG_MULTI_SZ, "REG_MULTI_SZ", true},
}};

// The separator is the two typed characters, backslash and zero, not a NUL byte.
constexpr std::string_view kMultiSeparator = "\\0";

std::optional<std::string> fail(std::string* error, std::string message)
{
    // error may be null here, unlike the helper used by the argument parser.
    if (error)
        *error = std::move(message);
    return std::nullopt;
}

std::optional<int64_t> parseNumber(std::string_view text, int base)
{
    int64_t number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, number, base);
    // Empty text and leftover characters are both rejected, so "" and "12a" give nullopt.
    if (text.empty() || ec != std::errc() || stop != end)
        return std::nullopt;
    return number;
}

std::optional<std::string> dwordBytes(std::string_view data, std::string* error)
{
    // "0x" alone is too short to count as hex, and it then fails as a decimal number.
    const bool isHex = data.size() > 2 && data[0] == '0' && (data[1] == 'x' || data[1] == 'X');
    // from_chars would take a sign after "0x"; a hex DWORD has none.
    const std::string_view digits = isHex ? data.substr(2) : data;
    std::optional<int64_t> number;
    if (!isHex || digits.find_first_of("+-") == std::string_view::npos)
        number = parseNumber(digits, isHex ? 16 : 10);
    // A negative number wraps when cast to uint32_t, so -1 becomes 0xFFFFFFFF.
    if (!number || *number < INT32_MIN || *number > static_cast<int64_t>(UINT32_MAX))
        return fail(error, "REG_DWORD data must be a number from -2147483648 to 4294967295, "
                           "in decimal or as 0x followed by hex digits");
    const auto bits = static_cast<uint32_t>(*number);
    // The lowest byte comes first, so 0x12345678 is stored as 78 56 34 12.
    return std::string{static_cast<char>(bits & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
                       static_cast<char>((bits >> 16) & 0xFF), static_cast<char>((bits >> 24) & 0xFF)};
}

std::optional<std::string> binaryBytes(std::string_view data, std::string* error)
{
    const auto isHexDigit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string bytes;
    // Empty data passes this check and gives zero bytes.
    if (data.size() % 2 != 0 || !std::all_of(data.begin(), data.end(), isHexDigit))
        return fail(error, "REG_BINARY data must be hex digits, two per byte (for example 0A1B)");
    for (size_t i = 0; i < data.size(); i += 2)
        bytes += static_cast<char>(*parseNumber(data.substr(i, 2), 16));
    return bytes;
}

std::optional<std::string> multiTextBytes(std::string_view data, std::string* error)
{
    // Each text ends in a zero byte and the list in one more, so an empty
    // text inside the list would end it early.
    std::string bytes;
    size_t start = 0;
    // The condition start <= size keeps the loop going after a trailing separator, so "a\0" finds
    // end == start and is rejected. "a\0b" gives a, NUL, b, NUL, NUL, and empty data gives a
    // single NUL, which is the empty list.
    while (!data.empty() && start <= data.size()) {
        size_t end = data.find(kMultiSeparator, start);
        if (end == std::string_view::npos)
            end = data.size();
        if (end == start)
            return fail(error, "REG_MULTI_SZ data cannot hold an empty text (two \\0 in a row, "
                               "or one at either end)");
        bytes += platform::toCodePage(data.substr(start, end - start));
        bytes += '\0';
        start = end + kMultiSeparator.size();
    }
    bytes += '\0';
    return bytes;
}

std::vector<std::string> multiTexts(std::string_view bytes)
{
    std::vector<std::string> texts;
    size_t start = 0;
    // The loop stops at the first empty text, which is the list's closing NUL; a last text without
    // its NUL is still taken.
    while (start < bytes.size()) {
        size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos)
            end = bytes.size();
        if (end == start)
            break;
        texts.push_back(platform::fromCodePage(bytes.substr(start, end - start)));
        start = end + 1;
    }
    return texts;
}

std::string hexDigits(std::string_view bytes, const char* format, std::string_view separator)
{
    std::string text;
    // Three bytes hold two hex digits and the terminator for the formats passed in.
    char pair[3];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += separator;
        std::snprintf(pair, sizeof pair, format, static_cast<unsigned char>(bytes[i]));
        text += pair;
    }
    return text;
}

std::string textOf(std::string_view bytes)
{
    // Only the bytes before the first NUL are used, or all of them if there is none.
    return platform::fromCodePage(bytes.substr(0, bytes.find('\0')));
}

std::optional<uint32_t> dwordOf(const StoredValue& value)
{
    if (value.data.size() != 4)
        return std::nullopt;
    uint32_t bits = 0;
    // Rebuilds the number from the low byte first, the reverse of dwordBytes.
    for (int i = 3; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(value.data[static_cast<size_t>(i)]);
    return bits;
}

// A quoted text of an export line: backslash and quote escaped as in .reg
// files, control characters as \xHH so that every value stays on its line.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string valueTypeName(uint32_t type)
{
    for (const TypeName& entry : kTypeNames)
        if (entry.type == type)
            return std::string(entry.name);
    // A type not in the table, such as 11, shows as "REG_TYPE_11".
    return "REG_TYPE_" + std::to_string(type);
}

std::optional<uint32_t> valueTypeFromName(std::string_view name)
{
    for (const TypeName& entry : kTypeNames)
        if (entry.acceptedByAdd && platform::equalsIgnoreCase(name, entry.name))
            return entry.type;
    return std::nullopt;
}

std::optional<std::string> storedBytesFor(uint32_t type, std::string_view data, std::string* error)
{
    switch (type) {
    case REG_SZ:
        return platform::toCodePage(data);
    case REG_DWORD:
        return dwordBytes(data, error);
    case REG_BINARY:
        return binaryBytes(data, error);
    case REG_MULTI_SZ:
        return multiTextBytes(data, error);
    default:
        return fail(error, "nimbra-reg cannot write values of type " + valueTypeName(type));
    }
}

std::string displayText(const StoredValue& value)
{
    if (value.type == REG_SZ)
        return textOf(value.data);
    if (value.type == REG_DWORD)
        if (auto number = dwordOf(value)) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%x", *number);
            return text;
        }
    if (value.type == REG_MULTI_SZ) {
        std::string text;
        for (const std::string& item : multiTexts(value.data))
            text += (text.empty() ? "" : std::string(kMultiSeparator)) + item;
        return text;
    }
    return hexDigits(value.data, "%02X", "");
}

std::string exportLine(const StoredValue& value)
{
    // An empty name is the default value, which is written as @.
    std::string line = value.name.empty() ? "@=" : quoted(value.name) + "=";
    if (value.type == REG_SZ)
        return line + quoted(textOf(value.data));
    if (value.type == REG_DWORD)
        if (auto number = dwordOf(value)) {
            char text[16];
            // 255 becomes dword:000000ff.
            std::snprintf(text, sizeof text, "dword:%08x", *number);
            return line + text;
        }
    if (value.type == REG_MULTI_SZ) {
        line += "multi_sz:";
        const std::vector<std::string> texts = multiTexts(value.data);
        for (size_t i = 0; i < texts.size(); ++i) {
            if (i > 0)
                line += ',';
            line += quoted(texts[i]);
        }
        return line;
    }
    // The bytes 0A 1B give hex:0a,1b; types other than REG_BINARY carry their number in
    // parentheses.
    const std::string tag = value.type == REG_BINARY ? "hex:" : "hex(" + std::to_string(value.type) + "):";
    return line + tag + hexDigits(value.data, "%02x", ",");
}

}  // namespace Apiloft
