/*
 * Decides whether an upload came from a page of this server. The Origin header, or the Referer
 * when Origin is empty, is cut down to its scheme and authority and compared with the Host header.
 * Hosts compare in lower case, and a missing port takes the page scheme's default. An HTTPS page
 * counts only when httpsPort is positive.
 */
#include "UploadOrigin.h"

#include <charconv>
#include <optional>
#include <string>

#include "CodePage.h"

namespace nimbra::sharing {

namespace {

struct Authority {
    std::string host;  // letters in small case; an IPv6 address with its brackets
    std::optional<int> port;
};

// "name", "name:port", "[v6]", "[v6]:port"; nothing when it is none of these.
std::optional<Authority> parseAuthority(std::string_view text)
{
    Authority authority;
    std::string_view portText;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // The brackets stay in host, so "[::1]" from a page and from Host compare equal as
        // written.
        authority.host = platform::toLowerAscii(text.substr(0, close + 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return std::nullopt;
        portText = rest.empty() ? rest : rest.substr(1);
        if (rest.empty())
            return authority;
    } else {
        // An unbracketed name splits at its first colon, so a bare IPv6 address leaves an empty
        // host and fails.
        const std::size_t colon = text.find(':');
        authority.host = platform::toLowerAscii(text.substr(0, colon));
        if (colon == std::string_view::npos)
            return authority.host.empty() ? std::nullopt : std::optional<Authority>(authority);
        portText = text.substr(colon + 1);
    }
    int port = 0;
    // The port must be all digits within 1 to 65535: "host:", "host:80x" and "host:0" all give
    // nothing.
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (authority.host.empty() || ec != std::errc() || end != portText.data() + portText.size() || port < 1 ||
        port > 65535)
        return std::nullopt;
    authority.port = port;
    return authority;
}

// A page's scheme and authority: the whole of an Origin, the start of a Referer.
struct Site {
    std::string scheme;
    Authority authority;
};

std::optional<Site> siteOf(std::string_view url)
{
    const std::size_t separator = url.find("://");
    if (separator == std::string_view::npos)
        return std::nullopt;
    const std::string scheme = platform::toLowerAscii(url.substr(0, separator));
    std::string_view rest = url.substr(separator + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.find('@') != std::string_view::npos)
        return std::nullopt;  // no page's origin carries credentials
    auto authority = parseAuthority(rest);
    if (!authority)
        return std::nullopt;
    return Site{scheme, std::move(*authority)};
}

// Any scheme other than https takes port 80.
int defaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

bool isThisSite(std::string_view url, std::string_view host, int httpsPort)
{
    const std::optional<Site> page = siteOf(url);
    const std::optional<Authority> site = parseAuthority(platform::trimBlanks(host));
    if (!page || !site || page->authority.host != site->host)
        return false;
    const int fallback = defaultPort(page->scheme);
    const int pagePort = page->authority.port.value_or(fallback);
    if (pagePort == site->port.value_or(fallback))
        return page->scheme == "http" || (page->scheme == "https" && httpsPort > 0);
    // A page served over HTTPS posting to the same host's HTTP port.
    return page->scheme == "https" && httpsPort > 0 && pagePort == httpsPort;
}

}  // namespace

UploadOrigin uploadOrigin(std::string_view origin, std::string_view referer, std::string_view host, int httpsPort)
{
    // Origin is used whenever it is present; Referer is consulted only when Origin is empty, and
    // neither one gives None.
    const std::string_view named = !origin.empty() ? origin : referer;
    if (named.empty())
        return UploadOrigin::None;
    return isThisSite(named, host, httpsPort) ? UploadOrigin::Same : UploadOrigin::Foreign;
}

}  // namespace nimbra::sharing
