/*
 * Small readers of HTTP header text used by the uploads. headField finds a field's value in a raw
 * head, given as lines ending in CRLF. leadingItem and parameter split a value such as a
 * Content-Type or Content-Disposition into its first item and its named parameters. extendedValue
 * decodes a parameter value written as charset'language'percent-encoded text, and only for UTF-8.
 * Each returns nothing for text it cannot read.
 */
#include "HeaderParameters.h"

#include "CodePage.h"
#include "NumericPrefix.h"

namespace nimbra::sharing {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view skipBlanks(std::string_view text, std::size_t& pos)
{
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    return text.substr(pos);
}

}  // namespace

std::string_view leadingItem(std::string_view value)
{
    // "text/html; charset=utf-8" gives "text/html"; a value without ';' is returned whole,
    // trimmed.
    return platform::trimBlanks(value.substr(0, value.find(';')));
}

// For "form-data; name=\"path\"; filename=\"a b.txt\"" and the name "filename", the result is "a
// b.txt". A parameter without '=' or with an unended quote ends the search with nothing.
std::optional<std::string> parameter(std::string_view value, std::string_view name)
{
    std::size_t pos = value.find(';');
    while (pos != std::string_view::npos && pos < value.size()) {
        ++pos;
        // skipBlanks moves pos past the blanks through its reference; its return value is not
        // needed here.
        skipBlanks(value, pos);
        const std::size_t equals = value.find('=', pos);
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = platform::trimBlanks(value.substr(pos, equals - pos));
        pos = equals + 1;
        skipBlanks(value, pos);
        std::string text;
        if (pos < value.size() && value[pos] == '"') {
            const std::size_t close = value.find('"', pos + 1);
            if (close == std::string_view::npos)
                return std::nullopt;  // an unended quote: nothing of it can be trusted
            text = value.substr(pos + 1, close - pos - 1);
            pos = value.find(';', close + 1);
        } else {
            // An unquoted value ends at ';' or a blank, so "name=a b" gives "a".
            std::size_t end = pos;
            while (end < value.size() && value[end] != ';' && !isBlank(value[end]))
                ++end;
            text = value.substr(pos, end - pos);
            pos = value.find(';', end);
        }
        // Keys match without regard to case, and the first parameter whose key matches wins.
        if (platform::equalsIgnoreCase(key, name))
            return text;
    }
    return std::nullopt;
}

std::optional<std::string> extendedValue(std::string_view value)
{
    // "UTF-8''a%20b" gives "a b": the charset must be UTF-8 in any case, and the language between
    // the quotes is ignored.
    const std::size_t first = value.find('\'');
    const std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
    if (second == std::string_view::npos || !platform::equalsIgnoreCase(value.substr(0, first), "UTF-8"))
        return std::nullopt;
    std::string decoded;
    for (std::size_t i = second + 1; i < value.size(); ++i) {
        if (value[i] != '%') {
            decoded += value[i];
            continue;
        }
        // A '%' without two hex digits after it, as in a final "%4", makes the whole value
        // unreadable.
        const int high = i + 2 < value.size() ? platform::hexDigitValue(value[i + 1]) : -1;
        const int low = high >= 0 ? platform::hexDigitValue(value[i + 2]) : -1;
        if (low < 0)
            return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!platform::isValidUtf8(decoded))
        return std::nullopt;
    return decoded;
}

std::optional<std::string_view> headField(std::string_view head, std::string_view name)
{
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos)
            end = head.size();
        const std::string_view line = head.substr(pos, end - pos);
        pos = end + 2;
        // The name must be followed straight by ':', matched without regard to case:
        // "content-type: x" matches "Content-Type" and gives "x".
        if (line.size() > name.size() && line[name.size()] == ':' &&
            platform::equalsIgnoreCase(line.substr(0, name.size()), name))
            return platform::trimBlanks(line.substr(name.size() + 1));
    }
    return std::nullopt;
}

}  // namespace nimbra::sharing
