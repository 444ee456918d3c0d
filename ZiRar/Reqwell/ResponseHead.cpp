/*
 * Builds response heads as strings from a fixed table of the answered statuses, their codes and
 * their status lines. buildHead looks up the code's status line and picks a builder by code; each
 * builder starts with commonStart (status line, Server, Connection: close, Date) and then adds its
 * own fields. The Date text comes from httpDate, which turns epoch seconds into a calendar date by
 * integer arithmetic, cached per thread for the current second. buildScriptHead shares commonStart
 * but makes its status line from the script's number and reason.
 */
#include "ResponseHead.h"

#include <array>
#include <cstdio>

namespace Reqwell {

namespace {

struct StatusText {
    Status status;
    std::string_view code;
    std::string_view line;
};

// The reason texts are the system's own and are sent as written; 413 and 501
// have HTTP's own.
constexpr std::array<StatusText, 11> kStatusTexts = {{
    {Status::Ok, "200", "HTTP/1.1 200 OK"},
    {Status::PartialContent, "206", "HTTP/1.1 206 Partial Content"},
    {Status::NotModified, "304", "HTTP/1.1 304 Not Modified"},
    {Status::BadRequest, "400", "HTTP/1.1 400 Bad Request"},
    {Status::Unauthorized, "401", "HTTP/1.1 401 Unauthorized"},
    {Status::Forbidden, "403", "HTTP/1.1 403 Access denied"},
    {Status::NotFound, "404", "HTTP/1.1 404 File Can't Found"},
    {Status::MethodNotAllowed, "405", "HTTP/1.1 405 Error Request Method"},
    {Status::PayloadTooLarge, "413", "HTTP/1.1 413 Payload Too Large"},
    {Status::InternalServerError, "500", "HTTP/1.1 500 Internal Server Error"},
    {Status::NotImplemented, "501", "HTTP/1.1 501 Not Implemented"},
}};

// A linear search over the table. It gives nullptr for a code not in the table, which statusOfCode
// turns into nothing and statusLine into "".
const StatusText* textsOfCode(std::string_view code)
{
    for (const StatusText& texts : kStatusTexts) {
        if (texts.code == code)
            return &texts;
    }
    return nullptr;
}

struct CivilTime {
    long long year;
    int month;  // 1..12
    int day;    // 1..31
    int weekday;  // 0 is Sunday
    int hour;
    int minute;
    int second;
};

// The proleptic Gregorian calendar in UTC, by arithmetic alone (gmtime_r
// takes the time zone lock on every call). Days to year, month and day after
// Howard Hinnant's civil_from_days.
CivilTime civilTime(std::time_t when)
{
    const long long seconds = static_cast<long long>(when);
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division truncates toward zero, so a negative time is moved down one day: -1 gives days -1
    // and rest 86399, which is 23:59:59 on 1969-12-31.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    CivilTime t{};
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    // days % 7 ranges from -6 to 6, so adding 11 keeps it non-negative. Day 0 maps to 4, Thursday,
    // and day -1 maps to 3, Wednesday.
    t.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    // Counts days from 0000-03-01 so that the leap day falls at the end of each year. An era is a
    // 400-year block of 146097 days, floored for negative counts.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    t.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    // monthIndex 0 is March, so indices 10 and 11 become January and February, which belong to the
    // next calendar year; hence the +1 below. For time 0: days 719468, era 4, dayOfEra 135080,
    // yearOfEra 369, dayOfYear 306 and monthIndex 10 give 1970-01-01.
    t.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
    return t;
}

// Writes a value of 0..99 as two ASCII digits in place; the text must already reach at+1.
void putTwoDigits(std::string& text, std::size_t at, int value)
{
    text[at] = static_cast<char>('0' + value / 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
}

// The Date line's text, made once a second per thread.
std::string_view currentDate(std::time_t now)
{
    thread_local std::time_t madeFor = -1;
    thread_local std::string text;
    // The empty check makes the first call build the text even when now equals the initial -1.
    if (now != madeFor || text.empty()) {
        text = httpDate(now);
        madeFor = now;
    }
    return text;
}

// The name carries its own ": " separator, so a fixed line such as "Accept-Ranges: bytes" is
// passed whole with an empty value.
void addLine(std::string& head, std::string_view name, std::string_view value)
{
    head.append(name).append(value).append("\r\n");
}

// The lines every head starts with. What lies between the status line and
// the date never changes, so it is made once and goes in with one copy.
std::string commonStart(std::string_view statusText, std::time_t now)
{
    static const std::string kFixedLines =
        std::string("\r\nServer: ").append(kServerBanner).append("\r\nConnection: close\r\nDate: ");
    std::string head;
    head.reserve(384);  // a file's whole head, ETag and all
    head.append(statusText).append(kFixedLines).append(currentDate(now)).append("\r\n");
    return head;
}

std::string fileHead(const HeadValues& values, std::string_view statusText)
{
    std::string head = commonStart(statusText, values.now);
    addLine(head, "Content-Type: ", values.contentType);
    addLine(head, "Accept-Ranges: bytes", "");
    addLine(head, "Last-Modified: ", values.lastModified);
    if (!values.entityTag.empty())
        addLine(head, "ETag: ", values.entityTag);
    if (values.code == "206") {
        // Content-Range names the last byte inclusively: first 100, 50 bytes and total 1000 give
        // "bytes 100-149/1000".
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

// The 200 head without its body's lines (Content-Type, Content-Length).
std::string notModifiedHead(const HeadValues& values, std::string_view statusText)
{
    std::string head = commonStart(statusText, values.now);
    addLine(head, "Accept-Ranges: bytes", "");
    addLine(head, "Last-Modified: ", values.lastModified);
    if (!values.entityTag.empty())
        addLine(head, "ETag: ", values.entityTag);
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

// A refusal carries only a type and no Content-Length.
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
    const CivilTime t = civilTime(when);
    // Years outside 0..9999 do not fit the four-digit template, so they take the formatted path.
    if (t.year < 0 || t.year > 9999) {
        // Beyond four digits the text is as long as it must be.
        char text[48];
        std::snprintf(text, sizeof text, "%s, %02d %s %04lld %02d:%02d:%02d GMT", days[t.weekday], t.day,
                      months[t.month - 1], t.year, t.hour, t.minute, t.second);
        return text;
    }
    // Written by hand: it is on every answer, and formatting it with printf
    // cost more than the rest of the head.
    std::string text = "Www, dd Mmm yyyy hh:mm:ss GMT";
    text.replace(0, 3, days[t.weekday]);
    putTwoDigits(text, 5, t.day);
    text.replace(8, 3, months[t.month - 1]);
    putTwoDigits(text, 12, static_cast<int>(t.year / 100));
    putTwoDigits(text, 14, static_cast<int>(t.year % 100));
    putTwoDigits(text, 17, t.hour);
    putTwoDigits(text, 20, t.minute);
    putTwoDigits(text, 23, t.second);
    return text;
}

std::string_view statusCode(Status status)
{
    for (const StatusText& texts : kStatusTexts) {
        if (texts.status == status)
            return texts.code;
    }
    return {};
}

std::optional<Status> statusOfCode(std::string_view code)
{
    const StatusText* texts = textsOfCode(code);
    return texts ? std::optional<Status>(texts->status) : std::nullopt;
}

std::string_view statusLine(std::string_view code)
{
    const StatusText* texts = textsOfCode(code);
    return texts ? texts->line : std::string_view();
}

std::string buildScriptHead(const ScriptHeadValues& values)
{
    // The status line comes from the script's own number and reason, not from the table, so a code
    // without an entry there still gets a head.
    std::string statusText = "HTTP/1.1 " + std::to_string(values.status) + " ";
    statusText.append(values.reason);
    std::string head = commonStart(statusText, values.now);
    addLine(head, "Content-Type: ", values.contentType.empty() ? std::string_view("text/html") : values.contentType);
    for (const auto& [name, value] : values.fields)
        head.append(name).append(": ").append(value).append("\r\n");
    if (values.sendsLength)
        addLine(head, "Content-Length: ", std::to_string(values.byteCount));
    head.append("\r\n");
    return head;
}

std::string buildHead(const HeadValues& values)
{
    const std::string_view statusText = statusLine(values.code);
    if (statusText.empty())
        return {};
    std::string head;
    // 200 and 206 share one builder; every other code in the table except 304 and 401 takes the
    // refusal head.
    if (values.code == "200" || values.code == "206")
        head = fileHead(values, statusText);
    else if (values.code == "304")
        head = notModifiedHead(values, statusText);
    else if (values.code == "401")
        head = unauthorizedHead(values, statusText);
    else
        head = refusalHead(values, statusText);
    // The empty line that ends the head; the builders leave it out, and an unknown code has
    // already returned "" without one.
    head.append("\r\n");
    return head;
}

}  // namespace Reqwell
