/*
 * Locale-free number helpers: a hex digit's value, a saturating unsigned decimal, the leading
 * decimal number of a text (sign, digits and one point, no exponent), that number rounded and
 * clamped to int32, and shortest round-trip formatting of a double.
 */
#include "NumericPrefix.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace platform {

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<uint64_t> plainDecimal(std::string_view digits)
{
    constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();
    // Empty text or any non-digit gives nothing, so a sign or a blank is refused.
    if (digits.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Saturates instead of wrapping: "20000000000000000000" is past the maximum
        // 18446744073709551615, so it yields kHuge.
        value = value > (kHuge - digit) / 10 ? kHuge : value * 10 + digit;
    }
    return value;
}

double numericPrefix(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const size_t digitsStart = i;
    bool sawDigit = false;
    bool sawPoint = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            sawDigit = true;
        } else if (c == '.' && !sawPoint) {
            sawPoint = true;
        } else {
            break;
        }
    }
    if (!sawDigit)
        return 0;
    // from_chars takes no leading "+" and is independent of the C locale.
    double value = 0;
    // The sign is left out of the parsed text and applied afterwards. For example, "  -3.5kg"
    // parses "3.5" and returns -3.5.
    std::string_view number = text.substr(digitsStart, i - digitsStart);
    std::from_chars(number.data(), number.data() + number.size(), value);
    return text[start] == '-' ? -value : value;
}

int32_t numericPrefixInt32(std::string_view text)
{
    // nearbyint follows the current rounding mode, which by default rounds ties to even: 2.5 gives
    // 2 and -3.5 gives -4. Results out of range clamp to the int32 limits.
    double rounded = std::nearbyint(numericPrefix(text));
    if (rounded >= std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (rounded <= std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

std::string numberText(double value)
{
    char buffer[64];
    // Without a format argument, to_chars writes the shortest text that reads back as the same
    // double, for example 2.5 as "2.5". 64 bytes is more than any such text needs.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace platform
