/*
 * Routes a request before it is served, in this order: into the local authority's hidden folder,
 * redirected from HTTP to HTTPS, or served the authority's certificate. When none of these
 * applies, routeHttps returns a default routing. The hidden folder's URL is worked out from the
 * program folder and the root, and kept per thread.
 */
#include "HttpsRoutes.h"

#include <climits>
#include <ctime>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "Diagnostics.h"
#include "HostKeys.h"
#include "LocalAuthority.h"
#include "RequestTarget.h"
#include "ResponseHead.h"
#include "CodePage.h"

namespace nimbra::tls {

namespace {

// The path with its symbolic links resolved, without a trailing "/"; the
// path as given when it cannot be resolved (it does not exist yet).
std::string resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    std::string out = ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
    // Stops at length 1, so the root "/" survives.
    while (out.size() > 1 && out.ends_with('/'))
        out.pop_back();
    return out;
}

// The answer for one program folder and root, kept per thread: resolving
// the paths costs system calls, and both change only with the settings.
const std::string& hiddenFolderFor(const std::string& appPath, const std::string& rootPath)
{
    struct Kept {
        std::string appPath;
        std::string rootPath;
        std::string hidden;
        bool valid = false;
    };
    // The returned reference stays valid until the same thread calls with other paths.
    thread_local Kept kept;
    if (!kept.valid || kept.appPath != appPath || kept.rootPath != rootPath)
        kept = {appPath, rootPath, authorityFolderBelowRoot(appPath, rootPath), true};
    return kept.hidden;
}

std::string withoutDoubleSlashes(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        // Collapsing runs of slashes makes "//x" and "/x" compare alike in the prefix test. For
        // "/a//b" the compared path is "/a/b/".
        if (c != '/' || !out.ends_with('/'))
            out.push_back(c);
    }
    return out;
}

bool isInside(std::string_view requestUrl, const std::string& folderUrl)
{
    // Empty when the folder lies outside the root, so nothing matches.
    if (folderUrl.empty())
        return false;
    std::string path = withoutDoubleSlashes(requestUrl);
    if (!path.ends_with('/'))
        path.push_back('/');  // the folder itself, "/Https"
    return path.starts_with(folderUrl);
}

// The host of a Host value or of ServerUrl: brackets kept, the port and
// anything after the authority dropped.
std::string_view hostOf(std::string_view authority)
{
    authority = platform::trimBlanks(authority);
    if (const size_t scheme = authority.find("://"); scheme != std::string_view::npos)
        authority.remove_prefix(scheme + 3);
    authority = authority.substr(0, authority.find('/'));
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        return close == std::string_view::npos ? std::string_view() : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool sentToHttps(const ServerSettings& settings, const Reqwell::HTTPINFO& request, const ConnectionFacts& connection)
{
    // The authority's own URL is never redirected, so it stays reachable over plain HTTP.
    return settings.HttpsRedirect == 1 && connection.plain && connection.httpsPort != 0
           && request.RequestUrl != kAuthorityUrl;
}

HttpsRouting redirected(std::string location)
{
    HttpsRouting routing;
    const std::vector<std::pair<std::string, std::string>> fields = {{"Location", std::move(location)}};
    routing.route = HttpsRoute::Redirect;
    routing.answer.status = Reqwell::Status::Ok;
    routing.answer.scriptStatus = 307;
    routing.answer.head = Reqwell::buildScriptHead(
        {307, "Temporary Redirect", "text/html", 0, true, fields, std::time(nullptr)});
    return routing;
}

}  // namespace

std::string_view targetOfRequestLine(std::string_view requestLine)
{
    const size_t first = requestLine.find(' ');
    const size_t last = requestLine.rfind(' ');
    // The target lies between the first and last space: "GET /a HTTP/1.1" gives "/a". A line with
    // one space or none gives "".
    if (first == std::string_view::npos || last <= first)
        return {};
    return requestLine.substr(first + 1, last - first - 1);
}

std::string httpsLocation(std::string_view host, std::string_view serverUrl, uint16_t httpsPort,
                          std::string_view target)
{
    std::string_view name = hostOf(host);
    // Falls back to ServerUrl's host when Host yields none. With neither, or with a target that
    // originTarget rejects, the result is empty and no redirect is made.
    if (name.empty())
        name = hostOf(serverUrl);
    const std::optional<Reqwell::OriginTarget> origin = Reqwell::originTarget(target, false);
    if (name.empty() || !origin)
        return {};
    std::string location = "https://";
    location.append(name);
    if (httpsPort != 443)
        location.append(":").append(std::to_string(httpsPort));
    location.append(origin->path);
    if (origin->query)
        location.append("?").append(*origin->query);
    return location;
}

bool usesLocalAuthority(const ServerSettings& settings)
{
    return settings.UseHttps == 1 && settings.HttpsCert.empty() && settings.HttpsKey.empty();
}

std::string authorityFolderBelowRoot(const std::string& appPath, const std::string& rootPath)
{
    const std::string root = resolved(rootPath);
    std::string folder = resolved(appPath) + "/" + std::string(kAuthorityFolder);
    // Root "/srv" and program "/srv/app" give "/app/" followed by the folder name. A folder
    // outside the root gives "".
    if (root == "/")
        return folder;
    if (!folder.starts_with(root + "/"))
        return {};
    return folder.substr(root.size());
}

HttpsRouting routeHttps(const std::string& appPath, const ServerSettings& settings,
                        const Reqwell::HTTPINFO& request, const ConnectionFacts& connection)
{
    HttpsRouting routing;
    // Checked first, so the hidden folder is hidden over HTTP and HTTPS alike.
    if (isInside(request.RequestUrl, hiddenFolderFor(appPath, settings.RootPath))) {
        routing.route = HttpsRoute::Hidden;
        return routing;
    }
    if (sentToHttps(settings, request, connection)) {
        std::string location = httpsLocation(request.Host, settings.ServerUrl, connection.httpsPort, connection.target);
        if (!location.empty())
            return redirected(std::move(location));
    }
    const bool fetches = request.Method == "GET" || request.Method == "HEAD";
    // The certificate is served only for a GET or HEAD of exactly the authority URL with no
    // logical path, and only while HTTPS runs on the local authority. Every other request falls
    // through with the default routing.
    if (!fetches || request.RequestUrl != kAuthorityUrl || !request.Logical_Path.empty()
        || !usesLocalAuthority(settings))
        return routing;
    const std::string path = appPath + std::string(kAuthorityFolder) + std::string(kAuthorityCertificateFile);
    std::string failure;
    routing.route = Reqwell::answerFile(path, {request.Method, {}, std::string(kAuthorityType), std::time(nullptr)}, routing.answer,
                                        failure)
                        ? HttpsRoute::Authority
                        : HttpsRoute::Failed;
    // The failure is logged with its reason, and the Failed route is still returned.
    if (routing.route == HttpsRoute::Failed)
        platform::report(kMainProgram, "the local authority's certificate for " + std::string(kAuthorityUrl) + ": "
                                           + failure);
    return routing;
}

}  // namespace nimbra::tls
