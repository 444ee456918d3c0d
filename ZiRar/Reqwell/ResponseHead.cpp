#include "ResponseHead.h"

#include <array>
#include <cstdio>

namespace Reqwell {

namespace {

struct Status {
    std::string_view code;
    std::string_view line;
};

// The reason texts are the system's own and are sent as written.
constexpr std::array<Status, 8> kStatusLines = {{
    {"200", "HTTP/1.1 200 OK"},
    {"206", "HTTP/1.1 206 Partial Content"},
    {"400", "HTTP/1.1 400 Bad Request"},
    {"401", "HTTP/1.1 401 Unauthorized"},
    {"403", "HTTP/1.1 403 Access denied"},
    {"404", "HTTP/1.1 404 File Can't Found"},
    {"405", "HTTP/1.1 405 Error Request Method"},
    {"500", "HTTP/1.1 500 Internal Server Error"},
}};

void addLine(std::string& head, std::string_view name, std::string_view value)
{
    head.append(name).append(value).append("\r\n");
}

// The lines every head starts with.
std::string commonStart(std::string_view statusText, std::time_t now)
{
    std::string head;
    head.reserve(256);
    addLine(head, statusText, "");
    addLine(head, "Server: ", kServerBanner);
    addLine(head, "Connection: close", "");
    addLine(head, "Date: ", httpDate(now));
    return head;
}

std::string fileHead(const HeadValues& values, std::string_view statusText)
{
    std::string head = commonStart(statusText, values.now);
    addLine(head, "Content-Type: ", values.contentType);
    addLine(head, "Accept-Ranges: bytes", "");
    addLine(head, "Last-Modified: ", values.lastModified);
    if (values.code == "206") {
        const uint64_t last = values.rangeFirst + values.byteCount - 1;
        addLine(head, "Content-Range: bytes ",
                std::to_string(values.rangeFirst) + "-" + std::to_string(last) + "/" +
                    std::to_string(values.rangeTotal));
    }
    // Always sent, so an empty file reads as empty rather than as a body that
    // runs to the close.
    addLine(head, "Content-Length: ", std::to_string(values.byteCount));
    return head;
}

std::string unauthorizedHead(const HeadValues& values, std::string_view statusText)
{
    std::string head = commonStart(statusText, values.now);
    std::string realm;
    realm.append("\"").append(values.realm).append("\"");
    addLine(head, "WWW-authenticate: basic realm=", realm);
    addLine(head, "Content-Type: ", values.contentType);
    if (values.byteCount != 0)
        addLine(head, "Content-Length: ", std::to_string(values.byteCount));
    return head;
}

std::string refusalHead(const HeadValues& values, std::string_view statusText)
{
    std::string head = commonStart(statusText, values.now);
    addLine(head, "Content-Type: text/html", "");
    return head;
}

}  // namespace

std::string httpDate(std::time_t when)
{
    static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    if (!gmtime_r(&when, &utc))
        return {};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday % 7], utc.tm_mday,
                  months[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string_view statusLine(std::string_view code)
{
    for (const Status& status : kStatusLines) {
        if (status.code == code)
            return status.line;
    }
    return {};
}

std::string buildHead(const HeadValues& values)
{
    const std::string_view statusText = statusLine(values.code);
    if (statusText.empty())
        return {};
    std::string head;
    if (values.code == "200" || values.code == "206")
        head = fileHead(values, statusText);
    else if (values.code == "401")
        head = unauthorizedHead(values, statusText);
    else
        head = refusalHead(values, statusText);
    head.append("\r\n");
    return head;
}

}  // namespace Reqwell
