#pragma once
// Folder sharing, the one way in from the request handler. With ListFolders
// on, it claims the GET and HEAD requests (no driver request) that name a
// folder of the site, or a file below a folder whose name has a dot:
//   - a folder without a final "/" is redirected to it (301), so the
//     listing's relative links resolve;
//   - a folder without index.htm answers its listing (ListingPage.h), or,
//     asked "?download=zip", itself as a ZIP archive (FolderArchive.h);
//   - a path through a folder such as "v1.2/" is followed to the file or
//     the index.htm it names: splitting a path at its first dot finds a
//     driver's extra path, and a folder is no driver.
// Whatever it does not claim gets today's answer. It claims nothing whose
// real path leaves the document root, no dot file or folder, and no folder
// named in a run list (ShareRules.h). Authentication, the diary, the
// deadline and the scanner are the handler's, as for every request.
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "ByteRange.h"
#include "HTTPINFO.h"
#include "Response.h"
#include "SmallFileCache.h"

namespace nimbra {
class HostState;
struct ServerSettings;
}  // namespace nimbra

namespace nimbra::sharing {

// A claimed request's answer, and what the diary says of it.
struct SharedReply {
    Response response;
    std::string code;        // "200", "206", "301", "404", "500"
    uint64_t bodyBytes = 0;  // the body's length (0 for HEAD)
};

struct ShareRequest {
    const Reqwell::HTTPINFO& record;
    Reqwell::ByteRange range;
    std::string_view tmpPath;  // the private temporary folder, ending in "/"
    // Filled when the request names a regular file by its plain path, which
    // the ordinary answer finds: its stat(), so that answer need not take it
    // again.
    std::optional<Reqwell::FreshStat>* plainFile = nullptr;
};

// The decoded path as the client sent it, before the split at its first dot
// (which names a folder's index.htm with the type ".htm" in small letters).
std::string requestPath(const Reqwell::HTTPINFO& record);

class FolderSharing {
public:
    // Nothing when sharing is off or the request is not one it answers.
    static std::unique_ptr<FolderSharing> claim(HostState& host, const ServerSettings& settings,
                                                const ShareRequest& request);
    virtual ~FolderSharing() = default;

    // A redirect or a file: answered without waiting.
    virtual bool answersAtOnce() const = 0;
    virtual SharedReply answerAtOnce() = 0;
    // A listing or an archive: made off the event loop (a folder of ten
    // thousand names, a tree of seventy thousand files).
    virtual asio::awaitable<SharedReply> answer() = 0;
};

}  // namespace nimbra::sharing
