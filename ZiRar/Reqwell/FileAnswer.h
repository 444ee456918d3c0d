#pragma once
// The answer from one file, a static file or a driver's output: its status,
// its head and a description of its body, for the method and byte range the
// request asked for. A small file is read whole, kept for the next request
// by the thread's SmallFileCache and goes out with the head; a larger one is
// answered from its open descriptor, which the body owns, so the sender
// streams it. This is the path of every static request: it costs the head,
// a small body's bytes and the file's own system calls, nothing more.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "ByteRange.h"
#include "ResponseBody.h"
#include "ResponseHead.h"
#include "SmallFileCache.h"
#include "Validators.h"

namespace Reqwell {

// Bodies up to this size are read into memory and go out with the head.
inline constexpr uint64_t kInMemoryBodyBytes = 16 * 1024;

struct Answer {
    Status status = Status::NotFound;
    // A standard CGI script's own status (200 to 599), which is the answer's
    // when set; status then says Ok.
    int scriptStatus = 0;
    std::string head;
    bool hasBody = false;  // 200 or 206 to a method other than HEAD
    ResponseBody body;     // when hasBody
};

struct FileRequest {
    std::string_view method;  // "HEAD" is answered with the head alone; ranges count for "GET" alone
    ByteRange range;
    std::string contentType;  // cut at a control character; "" is answered as text/html
    std::time_t now = 0;      // the Date line
    // A file of the site: a text type without a charset gets one from the
    // file's start, "utf-8" when it reads as UTF-8, else the system code
    // page's, so a browser shows Chinese text as it was written.
    bool namesCharset = false;
    // A site's file: its 200 and 206 heads carry its ETag, and these
    // conditions may answer 304 or turn a range into the whole file.
    const Conditions* conditions = nullptr;
    // The file's stat() taken for this request already (SmallFileCache.h).
    const FreshStat* fresh = nullptr;
};

// 200 or 206 with the body, the head alone for HEAD or 304, or 404 for a name that
// is missing or names anything but a regular file (a folder; a FIFO, which
// would block the reader). False when the file is there but cannot be
// opened or read: failure then says what failed, with the path and the
// system's reason.
bool answerFile(const std::string& path, FileRequest request, Answer& answer, std::string& failure);

// The answer's status as three digits, for the diary.
std::string answerCode(const Answer& answer);

}  // namespace Reqwell
