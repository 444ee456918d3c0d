#include "HttpsRoutes.h"

#include <climits>
#include <ctime>
#include <cstdlib>

#include "Diagnostics.h"
#include "HostKeys.h"
#include "LocalAuthority.h"

namespace nimbra::tls {

namespace {

// The path with its symbolic links resolved, without a trailing "/"; the
// path as given when it cannot be resolved (it does not exist yet).
std::string resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    std::string out = ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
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
        if (c != '/' || !out.ends_with('/'))
            out.push_back(c);
    }
    return out;
}

bool isInside(std::string_view requestUrl, const std::string& folderUrl)
{
    if (folderUrl.empty())
        return false;
    std::string path = withoutDoubleSlashes(requestUrl);
    if (!path.ends_with('/'))
        path.push_back('/');  // the folder itself, "/Https"
    return path.starts_with(folderUrl);
}

}  // namespace

bool usesLocalAuthority(const ServerSettings& settings)
{
    return settings.UseHttps == 1 && settings.HttpsCert.empty() && settings.HttpsKey.empty();
}

std::string authorityFolderBelowRoot(const std::string& appPath, const std::string& rootPath)
{
    const std::string root = resolved(rootPath);
    std::string folder = resolved(appPath) + "/" + std::string(kAuthorityFolder);
    if (root == "/")
        return folder;
    if (!folder.starts_with(root + "/"))
        return {};
    return folder.substr(root.size());
}

HttpsRouting routeHttps(const std::string& appPath, const ServerSettings& settings,
                        const Reqwell::HTTPINFO& request)
{
    HttpsRouting routing;
    if (isInside(request.RequestUrl, hiddenFolderFor(appPath, settings.RootPath))) {
        routing.route = HttpsRoute::Hidden;
        return routing;
    }
    const bool fetches = request.Method == "GET" || request.Method == "HEAD";
    if (!fetches || request.RequestUrl != kAuthorityUrl || !request.Logical_Path.empty()
        || !usesLocalAuthority(settings))
        return routing;
    const std::string path = appPath + std::string(kAuthorityFolder) + std::string(kAuthorityCertificateFile);
    std::string failure;
    routing.route = Reqwell::answerFile(path, {request.Method, {}, std::string(kAuthorityType), std::time(nullptr)}, routing.answer,
                                        failure)
                        ? HttpsRoute::Authority
                        : HttpsRoute::Failed;
    if (routing.route == HttpsRoute::Failed)
        platform::report(kMainProgram, "the local authority's certificate for " + std::string(kAuthorityUrl) + ": "
                                           + failure);
    return routing;
}

}  // namespace nimbra::tls
