#pragma once
// The request line's target in the forms an origin server must accept (RFC
// 9112, section 3.2): the origin form "/path?query"; the absolute form
// "http://host:port/path?query", served as its path and query, whose
// authority stands in for Host; and "*", the server as a whole, which only
// OPTIONS may ask for and which is answered as the site's root. Also the
// rule for a Host value. Pure; views point into the caller's text.
#include <optional>
#include <string_view>

namespace Reqwell {

struct OriginTarget {
    std::string_view path;                      // starts with "/"
    std::optional<std::string_view> query;      // after the first "?"
    std::optional<std::string_view> authority;  // the absolute form's host[:port]
};

// Nothing when the target is none of the forms above (or "*" for another
// method than OPTIONS), or an absolute form's authority is no host[:port].
std::optional<OriginTarget> originTarget(std::string_view target, bool isOptions);

// A host name, an IPv4 address or a bracketed IPv6 address, optionally
// followed by ":" and a port; an empty value too (HTTP allows it). Never a
// path, a user name, a blank or a control character.
bool isHostAndPort(std::string_view value);

}  // namespace Reqwell
