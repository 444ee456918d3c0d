#pragma once
// Response heads, line by line, from plain values: pure functions, so every
// line can be checked. Each line ends in CR LF and an empty line ends the head.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Reqwell {

// "Corvanta HttpServer Ver " + major "." minor "." revision + "(Beta)".
inline constexpr std::string_view kServerBanner = "Corvanta HttpServer Ver 0.3.1060(Beta)";

// "Sun, 06 Nov 1994 08:49:37 GMT", as HTTP dates are written.
std::string httpDate(std::time_t when);

// The statuses the system answers with. Between the handler, the diary and
// the heads they travel as their three digits ("404").
enum class Status {
    Ok,                   // 200
    PartialContent,       // 206
    NotModified,          // 304
    BadRequest,           // 400
    Unauthorized,         // 401
    Forbidden,            // 403
    NotFound,             // 404
    MethodNotAllowed,     // 405
    PayloadTooLarge,      // 413
    InternalServerError,  // 500
    NotImplemented,       // 501
};

std::string_view statusCode(Status status);
// Nothing for a code the system never answers with.
std::optional<Status> statusOfCode(std::string_view code);

// "HTTP/1.1 404 File Can't Found" for the codes that have a head; "" otherwise.
std::string_view statusLine(std::string_view code);

struct HeadValues {
    std::string_view code{};         // "200", "206", "401", "403", "404", ...
    std::string_view contentType{};  // 200, 206 and 401
    uint64_t byteCount = 0;         // Content-Length; for 401 only when not 0
    std::string_view lastModified{};  // 200, 206 and 304, an HTTP date
    std::string_view entityTag{};     // 200, 206 and 304 of a site's file: its ETag, quotes and all
    std::string_view realm{};        // 401
    uint64_t rangeFirst = 0;        // 206: Content-Range bytes first-last/total
    uint64_t rangeTotal = 0;
    std::time_t now = 0;            // the Date line
};

// The whole head for values.code; "" for a code without a head.
std::string buildHead(const HeadValues& values);

// A standard CGI script's answer: its status and reason, the lines every
// head starts with, its type ("text/html" when it gave none), its own fields
// in its order, and the body's length unless the status has no body. The
// fields were checked when the script's head was read, so none can break
// a line.
struct ScriptHeadValues {
    int status = 200;
    std::string_view reason{};
    std::string_view contentType{};
    uint64_t byteCount = 0;
    bool sendsLength = true;
    const std::vector<std::pair<std::string, std::string>>& fields;
    std::time_t now = 0;
};

std::string buildScriptHead(const ScriptHeadValues& values);

}  // namespace Reqwell
