#pragma once
// The path part of a request URL, turned into the one path that every later
// use sees (file, media type, driver lookup, run list, program path): decoded
// once, checked, its "." and ".." segments resolved, then split at its first
// dot into the driver's path, the type and the extra path.
#include <optional>
#include <string>
#include <string_view>

namespace Reqwell {

struct UrlSplit {
    std::string RequestUrl;    // up to and including the extension
    std::string RequestType;   // ".EXE"; ".htm" for a folder; "" without a dot
    std::string Logical_Path;  // what follows the extension

    bool operator==(const UrlSplit&) const = default;
};

namespace UrlPath {

// Each "%XX" becomes its byte; nothing when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view path);
// Valid UTF-8 without C0, DEL or C1 control characters.
bool isAcceptableText(std::string_view path);
// Resolves "." and ".." segments lexically; nothing when ".." would climb
// above the root. A path ending in a "." or ".." segment keeps its final "/".
std::optional<std::string> removeDotSegments(std::string_view path);
// The split described above; a path ending in "/" names the folder's index.htm.
UrlSplit split(std::string_view path);

}  // namespace UrlPath

}  // namespace Reqwell
