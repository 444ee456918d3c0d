/*
 * Turns a URL path into checked text. percentDecode replaces each %XX with its byte, and
 * isAcceptableText refuses control characters and invalid UTF-8. removeDotSegments resolves "."
 * and ".." with a stack of segments, and split cuts the result at its first dot. Used in the
 * header's order, an encoded "%2E%2E" is already a plain ".." when removeDotSegments sees it.
 */
#include "UrlPath.h"

#include <vector>

#include "CodePage.h"
#include "NumericPrefix.h"

namespace Reqwell::UrlPath {

namespace {

bool isControlByte(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// U+0080..U+009F are encoded as C2 80..C2 9F.
bool isC1Control(std::string_view text, std::size_t i)
{
    // Only the two-byte sequence is tested here; a lone C2 at the end is left to isValidUtf8.
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view path)
{
    // Without any "%" the path is copied unchanged, skipping the byte loop.
    if (path.find('%') == std::string_view::npos)
        return std::string(path);
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out.push_back(path[i]);
            continue;
        }
        // Two characters must follow the "%": for "a%4" (size 3, i 1), i + 2 equals 3, so nothing
        // is returned.
        if (i + 2 >= path.size())
            return std::nullopt;
        const int high = platform::hexDigitValue(path[i + 1]);
        const int low = platform::hexDigitValue(path[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // A decoded byte may be anything. "%2F" yields a slash that removeDotSegments splits on
        // like any other, and "%00" yields a NUL that isAcceptableText refuses.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

bool isAcceptableText(std::string_view path)
{
    // Any byte under 0x20, or 0x7F, fails at once, before the UTF-8 check.
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (isControlByte(static_cast<unsigned char>(path[i])) || isC1Control(path, i))
            return false;
    }
    return platform::isValidUtf8(path);
}

std::optional<std::string> removeDotSegments(std::string_view path)
{
    // A "." or ".." segment always follows a "/"; without one the path stays
    // as it is (what the walk below would rebuild).
    if (path.starts_with('/') && path.find("/.") == std::string_view::npos)
        return std::string(path);
    // Segments between "/"; the leading "/" gives an empty first segment.
    std::vector<std::string_view> kept;
    bool endsInFolder = false;
    std::size_t start = 0;
    // Walks every segment, including the empty one after a trailing slash. "/a/../b/" gives "",
    // "a" (popped by ".."), "b" and "", which rebuild to "/b/".
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        const std::string_view segment = path.substr(start, slash - start);
        const bool last = slash == path.size();
        if (segment == "..") {
            // kept always starts with the empty root segment, so a ".." with nothing above it, as
            // in "/..", fails.
            if (kept.size() <= 1)
                return std::nullopt;
            kept.pop_back();
            // A final "." or ".." leaves a folder, so the output gets a trailing "/": "/a/b/.."
            // rebuilds "/a", then "/a/".
            endsInFolder = last;
        } else if (segment == ".") {
            endsInFolder = last;
        } else {
            kept.push_back(segment);
            endsInFolder = false;
        }
        start = slash + 1;
    }
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            out.push_back('/');
        out.append(kept[i]);
    }
    // An empty result, as from "/." with kept holding only the root, becomes "/".
    if (endsInFolder || out.empty())
        out.push_back('/');
    return out;
}

UrlSplit split(std::string_view path)
{
    UrlSplit result;
    // Only the first dot counts. "/a.exe/b.htm/x" gives RequestUrl "/a.exe", type ".EXE" and
    // Logical_Path "/b.htm/x".
    const std::size_t dot = path.find('.');
    if (dot == std::string_view::npos) {
        result.RequestUrl = path;
    } else {
        std::size_t end = path.find('/', dot);
        if (end == std::string_view::npos)
            end = path.size();
        result.RequestUrl = path.substr(0, end);
        result.RequestType = platform::toUpperAscii(path.substr(dot, end - dot));
        result.Logical_Path = path.substr(end);
    }
    // A RequestUrl ending in "/" (for example "/docs/", which has no dot) names the folder's
    // index.htm; its type is set to lower-case ".htm", unlike the upper-cased extensions.
    if (!result.RequestUrl.empty() && result.RequestUrl.back() == '/') {
        result.RequestUrl += "index.htm";
        result.RequestType = ".htm";
    }
    return result;
}

}  // namespace Reqwell::UrlPath
