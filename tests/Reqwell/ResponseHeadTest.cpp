#include <gtest/gtest.h>

#include <locale.h>

#include <ctime>
#include <sstream>
#include <vector>

#include "HeadLines.h"
#include "ResponseHead.h"

using Reqwell::buildHead;
using Reqwell::HeadValues;

namespace {

// 1994-11-06 08:49:37 UTC, HTTP's own example.
constexpr std::time_t kNow = 784111777;
const std::string kDate = "Date: Sun, 06 Nov 1994 08:49:37 GMT";
const std::string kServer = "Server: Corvanta HttpServer Ver 0.3.1060(Beta)";

}  // namespace

TEST(ResponseHead, WritesHttpDatesInGmt)
{
    EXPECT_EQ(Reqwell::httpDate(kNow), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(Reqwell::httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(Reqwell::httpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(Reqwell::httpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
    EXPECT_EQ(Reqwell::httpDate(4107542400), "Mon, 01 Mar 2100 00:00:00 GMT");  // 2100 has no 29 February
}

// The calendar arithmetic against the C library's, over four centuries
// (leap years, the century rules, the ends of months and years), in steps
// that visit every hour, minute and second.
TEST(ResponseHead, HttpDatesAgreeWithTheCLibrary)
{
    constexpr std::time_t first = -2208988800;  // 1900-01-01
    constexpr std::time_t last = 10413792000;   // 2300-01-01
    // English names whatever locale the test runs in.
    const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    ASSERT_NE(c, locale_t(0));
    for (std::time_t when = first; when < last; when += 86400 * 3 + 3599 * 7 + 13) {
        std::tm utc{};
        ASSERT_NE(gmtime_r(&when, &utc), nullptr);
        char expected[40];
        strftime_l(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", &utc, c);
        ASSERT_EQ(Reqwell::httpDate(when), expected) << "at " << when;
    }
    freelocale(c);
}

TEST(ResponseHead, BuildsEachHeadLineByLine)
{
    const std::string lastModified = "Sat, 05 Nov 1994 10:00:00 GMT";
    struct Case {
        const char* name;
        HeadValues values;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a file",
         {.code = "200", .contentType = "text/html", .byteCount = 1000, .lastModified = lastModified, .now = kNow},
         {"HTTP/1.1 200 OK", kServer, "Connection: close", kDate, "Content-Type: text/html",
          "Accept-Ranges: bytes", "Last-Modified: " + lastModified, "Content-Length: 1000", ""}},
        {"an empty file still says its length",
         {.code = "200", .contentType = "text/plain", .lastModified = lastModified, .now = kNow},
         {"HTTP/1.1 200 OK", kServer, "Connection: close", kDate, "Content-Type: text/plain",
          "Accept-Ranges: bytes", "Last-Modified: " + lastModified, "Content-Length: 0", ""}},
        {"part of a file",
         {.code = "206", .contentType = "image/gif", .byteCount = 500, .lastModified = lastModified,
          .rangeFirst = 500, .rangeTotal = 1000, .now = kNow},
         {"HTTP/1.1 206 Partial Content", kServer, "Connection: close", kDate, "Content-Type: image/gif",
          "Accept-Ranges: bytes", "Last-Modified: " + lastModified, "Content-Range: bytes 500-999/1000",
          "Content-Length: 500", ""}},
        {"a refused login names the realm",
         {.code = "401", .realm = "web", .now = kNow},
         {"HTTP/1.1 401 Unauthorized", kServer, "Connection: close", kDate,
          "WWW-authenticate: basic realm=\"web\"", "Content-Type: ", ""}},
        {"a 401 with a body says its length",
         {.code = "401", .contentType = "text/html", .byteCount = 12, .realm = "web", .now = kNow},
         {"HTTP/1.1 401 Unauthorized", kServer, "Connection: close", kDate,
          "WWW-authenticate: basic realm=\"web\"", "Content-Type: text/html", "Content-Length: 12", ""}},
        {"not found", {.code = "404", .now = kNow},
         {"HTTP/1.1 404 File Can't Found", kServer, "Connection: close", kDate, "Content-Type: text/html", ""}},
        {"access denied", {.code = "403", .now = kNow},
         {"HTTP/1.1 403 Access denied", kServer, "Connection: close", kDate, "Content-Type: text/html", ""}},
        {"an unknown method", {.code = "405", .now = kNow},
         {"HTTP/1.1 405 Error Request Method", kServer, "Connection: close", kDate, "Content-Type: text/html", ""}},
        {"a bad request", {.code = "400", .now = kNow},
         {"HTTP/1.1 400 Bad Request", kServer, "Connection: close", kDate, "Content-Type: text/html", ""}},
        {"a failure inside the server", {.code = "500", .now = kNow},
         {"HTTP/1.1 500 Internal Server Error", kServer, "Connection: close", kDate, "Content-Type: text/html",
          ""}},
        {"any other code has no head", {.code = "302", .now = kNow}, {}},
        {"nor has an empty code", {.now = kNow}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reqwell_test::headLines(buildHead(c.values)), c.lines);
    }
}
