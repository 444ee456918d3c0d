/*
 * Escapes names for HTML, percent-encodes them for links, and builds a Content-Disposition value
 * from both forms of a name. The append functions write onto the caller's string, so a page can
 * grow in one buffer. The returning versions reserve the input's length and call them. Encoding
 * works byte by byte, so a UTF-8 character becomes one %XX per byte.
 */
#include "WebText.h"

namespace nimbra::sharing {

namespace {

// The only bytes left as they are, apart from a kept "/".
bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

void appendHtml(std::string& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
}

std::string htmlEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendHtml(out, text);
    return out;
}

void appendPercentEncoded(std::string& out, std::string_view text, bool keepSlashes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (unreserved(byte) || (keepSlashes && c == '/')) {
            out += c;
            continue;
        }
        out += '%';
        // High nibble, then low: byte 0xE4 becomes "%E4".
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
}

std::string percentEncoded(std::string_view text, bool keepSlashes)
{
    std::string out;
    out.reserve(text.size());
    appendPercentEncoded(out, text, keepSlashes);
    return out;
}

std::string attachmentDisposition(std::string_view name)
{
    std::string fallback;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x80 and above are replaced one at a time, so a three-byte UTF-8 character leaves
        // three underscores in the fallback.
        fallback += byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\' ? '_' : c;
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + percentEncoded(name);
}

}  // namespace nimbra::sharing
