#pragma once
// Conditional requests on a site's files (RFC 9110, section 13): the file's
// validators (its Last-Modified date and a strong entity tag made of its
// identity, size and modification time), and what If-None-Match,
// If-Modified-Since and If-Range make of a request. Pure, so every case can
// be checked alone.
#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace Reqwell {

// The fields as the request carried them (the first line of each).
struct Conditions {
    std::optional<std::string> ifModifiedSince;
    std::optional<std::string> ifNoneMatch;
    std::optional<std::string> ifRange;

    bool operator==(const Conditions&) const = default;
};

// "\"<inode>-<size>-<modification time in ns>\"" in hexadecimal: another
// file, another size or another write gives another tag.
std::string entityTag(const struct stat& info);

// An HTTP date in any of the three forms HTTP has had (IMF-fixdate, RFC 850,
// asctime), as seconds since the epoch; nothing for anything else.
std::optional<std::time_t> parseHttpDate(std::string_view text);

// What the conditions make of a request for a file with these validators.
// NotModified: 304 (GET and HEAD only); WholeFile: a Range whose If-Range
// does not match is ignored; AsAsked: answered as if no condition was sent.
enum class Precondition { AsAsked, NotModified, WholeFile };
Precondition evaluate(const Conditions& conditions, std::string_view method, bool hasRange, std::string_view tag,
                      std::time_t modified);

}  // namespace Reqwell
