/*
 * Recognizes the request target forms and Host values by scanning characters alone, returning
 * views into the caller's text. originTarget picks the form by the first character or the "*"
 * literal, or else requires an http or https scheme in any letter case. It cuts the authority at
 * the first "/" or "?", checks it with isHostAndPort, and hands the rest to splitQuery, which
 * supplies "/" when no path is left.
 */
#include "RequestTarget.h"

#include "CodePage.h"
#include "NumericPrefix.h"

namespace Reqwell {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return platform::hexDigitValue(c) >= 0; }

bool isAllDigits(std::string_view text)
{
    for (char c : text) {
        if (!isDigit(c))
            return false;
    }
    return true;
}

// RFC 3986's unreserved characters and sub-delims: what a host name may hold
// besides percent escapes.
bool isNameCharacter(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c))
        return true;
    return std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// An empty name passes. A "%" needs two hex digits after it, which the loop then skips, so "a%2Fb"
// passes while "a%2" and "a%zz" do not.
bool isHostName(std::string_view name)
{
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%') {
            if (i + 2 >= name.size() || !isHexDigit(name[i + 1]) || !isHexDigit(name[i + 2]))
                return false;
            i += 2;
        } else if (!isNameCharacter(name[i])) {
            return false;
        }
    }
    return true;
}

// Only the characters are checked: at least one colon, and nothing but hex digits, colons and
// dots; the number and size of the groups are not.
bool isIpv6Literal(std::string_view inside)
{
    if (inside.find(':') == std::string_view::npos)
        return false;
    for (char c : inside) {
        if (!isHexDigit(c) && c != ':' && c != '.')
            return false;
    }
    return true;
}

// The authority after "http://" or "https://", when the target starts so.
std::optional<std::string_view> afterHttpScheme(std::string_view target)
{
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (target.size() >= scheme.size() && platform::equalsIgnoreCase(target.substr(0, scheme.size()), scheme))
            return target.substr(scheme.size());
    }
    return std::nullopt;
}

// The path ends at the first "?", so "?a=1" gives path "/" and query "a=1". "/x" gives no query at
// all, while "/x?" gives an empty one.
OriginTarget splitQuery(std::string_view pathAndQuery)
{
    OriginTarget split;
    const std::size_t question = pathAndQuery.find('?');
    split.path = pathAndQuery.substr(0, question);
    if (question != std::string_view::npos)
        split.query = pathAndQuery.substr(question + 1);
    if (split.path.empty())
        split.path = "/";
    return split;
}

}  // namespace

bool isHostAndPort(std::string_view value)
{
    std::string_view port;
    // Bracketed form: "[::1]:8080" takes "::1" as the literal and "8080" as the port; anything
    // after "]" other than a colon is refused.
    if (!value.empty() && value.front() == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos || !isIpv6Literal(value.substr(1, close - 1)))
            return false;
        const std::string_view rest = value.substr(close + 1);
        if (rest.empty())
            return true;
        if (rest.front() != ':')
            return false;
        port = rest.substr(1);
    } else {
        // The first colon splits name from port, so "a:b:80" has port "b:80" and is refused. An
        // empty port, as in "host:", passes because an empty text counts as all digits.
        const std::size_t colon = value.find(':');
        if (!isHostName(value.substr(0, colon)))
            return false;
        if (colon != std::string_view::npos)
            port = value.substr(colon + 1);
    }
    return isAllDigits(port);
}

std::optional<OriginTarget> originTarget(std::string_view target, bool isOptions)
{
    if (!target.empty() && target.front() == '/')
        return splitQuery(target);
    if (target == "*")
        return isOptions ? std::optional<OriginTarget>(splitQuery("/")) : std::nullopt;
    const auto rest = afterHttpScheme(target);
    if (!rest)
        return std::nullopt;
    const std::size_t end = rest->find_first_of("/?");
    const std::string_view authority = rest->substr(0, end);
    // An http URI always names a host; a user name before "@" is refused too.
    if (authority.empty() || !isHostAndPort(authority))
        return std::nullopt;
    OriginTarget split = splitQuery(end == std::string_view::npos ? std::string_view() : rest->substr(end));
    split.authority = authority;
    return split;
}

}  // namespace Reqwell
