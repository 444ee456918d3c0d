#pragma once
// Uploads into the folders the administrator listed in "Sharing/Upload.run"
// (a folder of the list or any folder below one), the one way in from the
// request handler for them. It claims, at the head:
//   - a multipart/form-data POST to such a folder's URL: each file part is a
//     file stored in that folder, its name (a relative path for a folder
//     upload, also given by a "path" field before the part) making the
//     sub-folders it names below it; a "mkdir" field makes a new folder;
//   - a PUT of a file URL below such a folder (curl -T).
// Its body is written as it arrives into unnamed files in the target folder
// (IncomingFile.h): memory stays flat whatever the size, and nothing is
// named, no folder made, until the whole request has arrived, so a client
// that leaves, a full disk or any refusal leaves nothing behind. A name that
// is taken is never replaced ("name (1).ext"). Names are checked one path
// step at a time (UploadName.h); a page of another site cannot post here
// (UploadOrigin.h); UploadLimit bounds each file. With DataScan on, every
// file is scanned before it is named.
//
// The handler asks for the account (always needed for an upload), answers
// 401 itself, and writes one diary line per stored file (stored()).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "BodyReceiver.h"
#include "FolderSharing.h"

namespace nimbra {
class HostState;
struct ServerSettings;
}  // namespace nimbra

namespace nimbra::sharing {

struct UploadRequest {
    const Reqwell::HTTPINFO& record;
    const Reqwell::Framing& framing;
    std::string_view head;
    int httpsPort = 0;  // while HTTPS is served, else 0
};

// What the diary says of one stored file.
struct StoredFile {
    std::string urlPath;  // decoded
    uint64_t bytes = 0;
};

// Whether the account of an upload is known to be good yet: the handler
// verifies it on its workers while the body already arrives (into unnamed
// files only), and the upload stops with 401 the moment it proves wrong.
enum class AccountCheck { Pending, Accepted, Refused };
using AccountVerdict = std::shared_ptr<std::atomic<AccountCheck>>;

// The folder (a path ending in "/") takes uploads: its listing offers them.
bool takesUploads(const std::string& appPath, const std::string& folder);

class FolderUpload : public Reqwell::BodyReceiver {
public:
    // Nothing when the request is no upload into a listed folder.
    static std::unique_ptr<FolderUpload> claim(HostState& host, const ServerSettings& settings,
                                               const UploadRequest& request);
    ~FolderUpload() override = default;

    // The handler's refusal (401 for a missing or wrong account); it goes
    // before any other, so nothing is told to a visitor without an account.
    virtual void refuse(int status) = 0;
    virtual void watchAccount(AccountVerdict verdict) = 0;

    // The whole body has arrived: the files are scanned and named, the
    // folders made, and the answer built.
    virtual asio::awaitable<SharedReply> complete() = 0;
    // The answer to a refusal (refusal() != 0).
    virtual SharedReply refusalReply() const = 0;
    virtual const std::vector<StoredFile>& stored() const = 0;
};

}  // namespace nimbra::sharing
