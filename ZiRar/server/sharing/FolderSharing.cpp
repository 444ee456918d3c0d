/*
 * Decides whether a GET or HEAD under the site root is answered by folder sharing, and how.
 * FolderSharing::claim stats the mapped path and returns null to leave the request to the ordinary
 * answer: a regular file reached by its plain path, a plain index.htm, a run folder, or a path
 * outside the root. Otherwise it builds a SharedAnswer of one of four kinds. Redirects and files
 * answer synchronously. A listing is built, and an archive planned, in a job on the worker pool
 * that is awaited. The archive's body is then produced by the filter from archiveBody.
 */
#include "FolderSharing.h"

#include <sys/stat.h>

#include <vector>

#include "AwaitJob.h"
#include "ClsScan.h"
#include "CodePage.h"
#include "Diagnostics.h"
#include "FileAnswer.h"
#include "FolderArchive.h"
#include "FolderUpload.h"
#include "HostState.h"
#include "ListingPage.h"
#include "ListingQuery.h"
#include "ResponseHead.h"
#include "ServerSettings.h"
#include "ShareRules.h"
#include "WebText.h"

namespace nimbra::sharing {

namespace {

enum class Kind { Redirect, File, Listing, Archive };

// Its length is also what requestPath cuts from a URL ending in "/index.htm".
constexpr std::string_view kIndexFile = "index.htm";

// A segment that starts with a dot: a hidden file or folder.
bool hasDotSegment(std::string_view path) { return path.find("/.") != std::string_view::npos; }

// stat follows links, so a link is judged by what it points to.
bool statOf(const std::string& path, struct stat& info) { return ::stat(path.c_str(), &info) == 0; }

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return statOf(path, info) && S_ISREG(info.st_mode);
}

// The query, when it can be echoed into a Location line.
std::string echoedQuery(std::string_view query)
{
    // A control byte, space or DEL anywhere drops the whole query, so nothing can break the
    // Location line. For example, "a=1 b" gives "".
    for (const char c : query) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return {};
    }
    return query.empty() ? std::string() : "?" + std::string(query);
}

// Trailing slashes are ignored but a lone "/" is kept. For example, "/docs/" gives "docs", "/"
// gives "/", and "abc" gives "abc".
std::string lastName(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A head of the same shape as the site's others.
std::string sharedHead(std::string_view statusLine, const std::vector<std::pair<std::string_view, std::string>>& fields)
{
    std::string head;
    head.append(statusLine).append("\r\n");
    head.append("Server: ").append(Reqwell::kServerBanner).append("\r\n");
    head.append("Connection: close\r\n");
    head.append("Date: ").append(Reqwell::httpDate(std::time(nullptr))).append("\r\n");
    for (const auto& [name, value] : fields)
        head.append(name).append(": ").append(value).append("\r\n");
    head.append("\r\n");
    return head;
}

// A bare 500 answer with no body, counted as 0 body bytes.
SharedReply internalError()
{
    return {Response{Reqwell::buildHead({.code = "500", .now = std::time(nullptr)}), {}, nullptr}, "500", 0};
}

// The media type a file is served with: the store's (or mime.types') for its
// extension, else "application/" and the name's last three characters.
std::string mediaTypeOf(HostState& host, const std::string& path)
{
    // The extension is upper-cased for the lookup. "x." has no extension, so it goes straight to
    // the fallback.
    const std::string name = lastName(path);
    const std::size_t dot = name.rfind('.');
    std::string type;
    if (dot != std::string::npos && dot + 1 < name.size())
        type = host.RegObj.CachedGetString(Apiloft::HKEY_CLASSES_ROOT, "." + platform::toUpperAscii(name.substr(dot + 1)),
                                           "Content Type");
    if (!type.empty())
        return type;
    // Walks back over three characters, counting only bytes that are not UTF-8 continuation bytes
    // (10xxxxxx). A multi-byte character therefore counts once. For example, "notes.xyz" with no
    // stored type gives "application/xyz".
    std::size_t start = name.size();
    for (int count = 3; start > 0 && count > 0;) {
        --start;
        if ((static_cast<unsigned char>(name[start]) & 0xC0) != 0x80)
            --count;
    }
    return "application/" + name.substr(start);
}

// Stores copies of the request fields it needs rather than a reference to the request.
class SharedAnswer final : public FolderSharing {
public:
    SharedAnswer(HostState& host, ShareRules rules, const ServerSettings& settings, const ShareRequest& request,
                 Kind kind, std::string path, std::string local)
        : m_host(host), m_rules(std::move(rules)), m_kind(kind), m_method(request.record.Method),
          m_path(std::move(path)), m_local(std::move(local)), m_query(request.record.Query_String),
          m_range(request.range), m_tmpPath(request.tmpPath), m_scan(settings.DataScan == 1)
    {
    }

    // Only these two kinds need no worker job.
    bool answersAtOnce() const override { return m_kind == Kind::Redirect || m_kind == Kind::File; }
    SharedReply answerAtOnce() override;
    asio::awaitable<SharedReply> answer() override;

private:
    bool headOnly() const { return m_method == "HEAD"; }
    SharedReply redirect() const;
    SharedReply file();
    asio::awaitable<SharedReply> listing();
    asio::awaitable<SharedReply> archive();
    std::string archiveName() const;

    HostState& m_host;
    ShareRules m_rules;
    Kind m_kind;
    std::string m_method;
    std::string m_path;   // decoded URL path
    std::string m_local;  // root + m_path
    std::string m_query;
    Reqwell::ByteRange m_range;
    std::string m_tmpPath;
    bool m_scan;
};

SharedReply SharedAnswer::answerAtOnce()
{
    return m_kind == Kind::Redirect ? redirect() : file();
}

asio::awaitable<SharedReply> SharedAnswer::answer()
{
    switch (m_kind) {
    case Kind::Redirect:
        co_return redirect();
    case Kind::File:
        co_return file();
    case Kind::Listing:
        co_return co_await listing();
    case Kind::Archive:
        break;
    }
    co_return co_await archive();
}

// Adds the missing slash to a folder path and keeps the query when echoedQuery allows it.
SharedReply SharedAnswer::redirect() const
{
    const std::string location = percentEncoded(m_path, true) + "/" + echoedQuery(m_query);
    return {Response{sharedHead("HTTP/1.1 301 Moved Permanently", {{"Location", location}, {"Content-Length", "0"}}),
                     {}, nullptr},
            "301", 0};
}

// answerFile builds both head and body from the method and range. Body bytes are counted only when
// it sends a body.
SharedReply SharedAnswer::file()
{
    Reqwell::Answer answer;
    std::string failure;
    if (!Reqwell::answerFile(m_local, {m_method, m_range, mediaTypeOf(m_host, m_local), std::time(nullptr)}, answer,
                             failure)) {
        platform::report("nimbra", failure);
        return internalError();
    }
    const uint64_t bytes = answer.hasBody ? answer.body.length : 0;
    return {Response{std::move(answer.head), std::move(answer.body), nullptr}, Reqwell::answerCode(answer), bytes};
}

// The folder is read and the page built on a worker with copied values. An empty page signals a
// failed read.
asio::awaitable<SharedReply> SharedAnswer::listing()
{
    const ListingQuery query = parseListingQuery(m_query);
    const bool uploads = takesUploads(m_host.AppPath, m_local);
    auto made = awaitJob(m_host.workers(), [rules = m_rules, folder = m_local, path = m_path, query, uploads] {
        std::vector<FolderEntry> entries;
        if (!readSharedFolder(rules, folder, entries))
            return std::string();
        sortEntries(entries, query.sort, query.descending);
        return listingPage(path, entries, query, uploads);
    });
    std::string page = co_await std::move(made);
    if (page.empty()) {
        platform::report("nimbra", "the folder \"" + m_local + "\" could not be read for its listing (" +
                                       platform::systemReason(errno) + "); it is answered 500");
        co_return internalError();
    }
    std::string head = sharedHead("HTTP/1.1 200 OK", {{"Content-Type", "text/html; charset=utf-8"},
                                                      {"Cache-Control", "no-cache"},
                                                      {"Content-Security-Policy", listingSecurityPolicy(uploads)},
                                                      {"X-Content-Type-Options", "nosniff"},
                                                      {"Content-Length", std::to_string(page.size())}});
    // For HEAD the head still carries the page's Content-Length, but no body is attached.
    SharedReply reply{Response{std::move(head), {}, nullptr}, "200", 0};
    if (!headOnly()) {
        reply.bodyBytes = page.size();
        reply.response.body.length = page.size();
        reply.response.body.bytes = std::move(page);
    }
    co_return reply;
}

// When the path names no folder, the root's last name is used, and "site" when even that gives
// nothing.
std::string SharedAnswer::archiveName() const
{
    std::string name = lastName(m_path);
    if (name.empty() || name == "/")
        name = lastName(m_rules.root());
    if (name.empty() || name == "/")
        name = "site";
    return name;
}

// The plan is made on a worker, and a null plan becomes a 500. HEAD gets the same head without
// loading signatures or making a body.
asio::awaitable<SharedReply> SharedAnswer::archive()
{
    const std::string top = archiveName();
    auto planned = awaitJob(m_host.workers(), [rules = m_rules, folder = m_local, top, tmp = m_tmpPath] {
        auto plan = std::make_shared<ArchivePlan>();
        std::string failure;
        if (!planArchive(rules, folder, top, tmp, *plan, failure)) {
            platform::report("nimbra", failure + "; the archive is answered 500");
            plan.reset();
        }
        return plan;
    });
    std::shared_ptr<ArchivePlan> plan = co_await std::move(planned);
    if (!plan)
        co_return internalError();
    std::string head = sharedHead("HTTP/1.1 200 OK", {{"Content-Type", "application/zip"},
                                                      {"Content-Disposition", attachmentDisposition(top + ".zip")},
                                                      {"Content-Length", std::to_string(plan->length)}});
    SharedReply reply{Response{std::move(head), {}, nullptr}, "200", 0};
    if (headOnly())
        co_return reply;
    std::shared_ptr<const Pestwatch::SignatureSet> signatures;
    if (m_scan) {
        signatures = Pestwatch::ClsScan(m_host.AppPath + std::string(Pestwatch::kSignatureFile)).signatures();
        // An empty signature set is treated as no scanning.
        if (signatures->empty())
            signatures.reset();
    }
    // Read before plan is moved into archiveBody.
    const uint64_t length = plan->length;
    reply.response.filter = archiveBody(std::move(plan), m_tmpPath, std::move(signatures));
    if (!reply.response.filter)
        co_return internalError();
    reply.response.body.length = length;
    reply.bodyBytes = length;
    co_return reply;
}

}  // namespace

// A URL ending in "/index.htm" with no logical path maps to its folder; for example,
// "/a/index.htm" gives "/a/".
std::string requestPath(const Reqwell::HTTPINFO& r)
{
    if (r.RequestType == ".htm" && r.Logical_Path.empty() && r.RequestUrl.ends_with("/index.htm"))
        return r.RequestUrl.substr(0, r.RequestUrl.size() - kIndexFile.size());
    return r.RequestUrl + r.Logical_Path;
}

// Returns null whenever the ordinary answer should handle the request. Only regular files and
// folders are ever claimed.
std::unique_ptr<FolderSharing> FolderSharing::claim(HostState& host, const ServerSettings& settings,
                                                    const ShareRequest& request)
{
    const Reqwell::HTTPINFO& r = request.record;
    if (settings.ListFolders != 1 || r.IsPRG || (r.Method != "GET" && r.Method != "HEAD"))
        return nullptr;
    const std::string path = requestPath(r);
    if (path.empty() || path.front() != '/' || hasDotSegment(path))
        return nullptr;
    std::string local = settings.RootPath + path;
    struct stat info {};
    if (!statOf(local, info))
        return nullptr;
    // True when the URL had no logical path, or was the folder path plus "index.htm".
    const bool plainPath = r.RequestUrl == path || r.RequestUrl == path + std::string(kIndexFile);
    if (S_ISREG(info.st_mode) && plainPath) {
        // The stat just made is handed back through request.plainFile along with the local path.
        if (request.plainFile && r.RequestUrl == path)
            *request.plainFile = Reqwell::FreshStat{std::move(local), info};
        return nullptr;  // the ordinary answer finds it
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return nullptr;
    // A file here is one the ordinary answer would miss (a dot earlier in its path).
    Kind kind = Kind::File;
    std::string answered = local;
    // A folder without a trailing slash is redirected. A folder with an index.htm serves that file
    // unless it was reached by its plain path. Any other folder gets a listing, or an archive when
    // the query asks for one.
    if (S_ISDIR(info.st_mode)) {
        const std::string index = local + std::string(kIndexFile);
        if (!path.ends_with('/')) {
            kind = Kind::Redirect;
        } else if (isRegularFile(index)) {
            if (plainPath)
                return nullptr;  // today's index.htm
            answered = index;
        } else {
            kind = parseListingQuery(r.Query_String).archive ? Kind::Archive : Kind::Listing;
        }
    }
    // Read only for a request that is sharing's so far: a plain file costs
    // the one stat above.
    ShareRules rules(host, settings.RootPath);
    // Run folders are never listed or archived.
    if ((kind == Kind::Listing || kind == Kind::Archive) && rules.isRunFolder(local))
        return nullptr;
    // Checks the path actually answered, which is the index file when one is served.
    if (!rules.staysInside(answered))
        return nullptr;
    return std::make_unique<SharedAnswer>(host, std::move(rules), settings, request, kind, path, answered);
}

}  // namespace nimbra::sharing
