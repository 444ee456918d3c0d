/*
 * Checks ScriptHead, which parses the head a CGI script writes before its body, against a table of
 * outputs fed whole and one byte at a time. Each case gives the result, status, reason, content
 * type and passed-on fields it must yield, and the bytes left as body. Malformed cases need only a
 * non-empty problem. Two more tests cover the head size limit and the usual reason phrases.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ScriptHead.h"

using ScriptCgi::ScriptHead;
using Fields = std::vector<std::pair<std::string, std::string>>;

namespace {

// Malformed cases set only name, output and result. fields lists what is passed on besides Status
// and Content-Type, in the script's order. Fields the server sets itself, such as Content-Length
// and Date, are left out.
struct Case {
    const char* name;
    std::string output;  // what the script wrote: head, and maybe a body
    ScriptHead::Result result;
    int status = 200;
    std::string reason{};
    std::string contentType{};
    Fields fields{};
    std::string body{};  // what is left after the head
};

// A Location with no Status becomes 302, while an explicit Status wins. After the blank line
// everything is body, even text shaped like a head.
const Case kCases[] = {
    {"a type and a body", "Content-Type: text/plain\n\nhello", ScriptHead::Result::Complete, 200, "", "text/plain", {},
     "hello"},
    {"CR LF line ends", "Content-Type: text/html\r\n\r\n<p>", ScriptHead::Result::Complete, 200, "", "text/html", {},
     "<p>"},
    {"a status with its reason", "Status: 404 Nothing Here\r\nContent-Type: text/plain\r\n\r\n",
     ScriptHead::Result::Complete, 404, "Nothing Here", "text/plain", {}, ""},
    {"a status without a reason", "Status: 201\nContent-type: a/b\n\n", ScriptHead::Result::Complete, 201, "", "a/b",
     {}, ""},
    {"a location alone redirects", "Location: /elsewhere\n\n", ScriptHead::Result::Complete, 302, "", "",
     {{"Location", "/elsewhere"}}, ""},
    {"a location with a status keeps the status", "Status: 301 Moved\nLocation: http://x.example/\n\n",
     ScriptHead::Result::Complete, 301, "Moved", "", {{"Location", "http://x.example/"}}, ""},
    {"other fields are passed on in order",
     "Set-Cookie: a=1\r\nContent-Type: text/plain\r\nSet-Cookie: b=2; Path=/\r\nX-Frame-Options: DENY\r\n\r\nx",
     ScriptHead::Result::Complete, 200, "", "text/plain",
     {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2; Path=/"}, {"X-Frame-Options", "DENY"}}, "x"},
    {"the server's own fields are left out",
     "Content-Type: a/b\nContent-Length: 999\nConnection: keep-alive\nTransfer-Encoding: chunked\nDate: x\n"
     "Server: y\n\n",
     ScriptHead::Result::Complete, 200, "", "a/b", {}, ""},
    {"blanks around values go", "Content-Type:   text/plain  \t\n\n", ScriptHead::Result::Complete, 200, "",
     "text/plain", {}, ""},
    {"the body may hold what looks like a head", "Content-Type: a/b\n\nStatus: 500\n\n", ScriptHead::Result::Complete,
     200, "", "a/b", {}, "Status: 500\n\n"},
    {"no blank line before the end", "Content-Type: text/plain\nhello\n", ScriptHead::Result::Malformed},
    {"a body without any head", "<html><body>hi</body></html>\n\n", ScriptHead::Result::Malformed},
    {"an empty line first: no field at all", "\nhello", ScriptHead::Result::Malformed},
    {"a name that is no token", "Bad Name: x\n\n", ScriptHead::Result::Malformed},
    {"a control character in a value", "X-A: one\x01two\n\n", ScriptHead::Result::Malformed},
    {"a CR inside a line", "X-A: one\rInjected: two\n\n", ScriptHead::Result::Malformed},
    {"a folded line", "X-A: one\n two\n\n", ScriptHead::Result::Malformed},
    {"a status that is no number", "Status: OK\n\n", ScriptHead::Result::Malformed},
    {"a status out of range", "Status: 100 Continue\n\n", ScriptHead::Result::Malformed},
    {"two statuses", "Status: 200\nStatus: 404\n\n", ScriptHead::Result::Malformed},
    {"two types", "Content-Type: a/b\nContent-Type: c/d\n\n", ScriptHead::Result::Malformed},
    {"an empty location", "Location:\n\n", ScriptHead::Result::Malformed},
};

void expectCase(const Case& c, ScriptHead& head, const std::string& rest)
{
    EXPECT_EQ(head.result(), c.result) << head.problem();
    if (c.result != ScriptHead::Result::Complete) {
        EXPECT_FALSE(head.problem().empty());
        return;
    }
    EXPECT_EQ(head.status(), c.status);
    EXPECT_EQ(head.reason(), c.reason);
    EXPECT_EQ(head.contentType(), c.contentType);
    EXPECT_EQ(head.fields(), c.fields);
    // Every Complete case holds "Location:" only in its head, so its presence in the output tells
    // whether a location was set.
    EXPECT_EQ(head.hasLocation(), c.output.find("Location:") != std::string::npos);
    EXPECT_EQ(rest, c.body);
}

}  // namespace

TEST(ScriptHead, EveryOutputWholeAndByteByByteGivesTheSameHead)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("whole");
            ScriptHead head;
            std::size_t consumed = 0;
            // consumed tells how many bytes belong to the head; the rest of the output is the
            // body.
            head.feed(c.output, consumed);
            // endOfOutput settles a head that still needs more, so output that ends before its
            // blank line reads as Malformed.
            head.endOfOutput();
            expectCase(c, head, c.output.substr(consumed));
        }
        {
            SCOPED_TRACE("byte by byte");
            ScriptHead head;
            std::string rest;
            for (const char byte : c.output) {
                std::size_t consumed = 0;
                // Once the head is settled, later bytes are body and skip feed. A byte fed but not
                // consumed is body too, so both paths must leave the same rest.
                if (head.result() != ScriptHead::Result::NeedMore) {
                    rest += byte;
                    continue;
                }
                head.feed(std::string_view(&byte, 1), consumed);
                if (consumed == 0)
                    rest += byte;
            }
            head.endOfOutput();
            expectCase(c, head, rest);
        }
    }
}

TEST(ScriptHead, AHeadLongerThanTheLimitIsMalformed)
{
    ScriptHead head;
    const std::string line = "X-Long: " + std::string(1000, 'a') + "\n";
    std::size_t consumed = 0;
    ScriptHead::Result result = ScriptHead::Result::NeedMore;
    // Each 1009-byte line is a valid field, so only the size limit can end the loop before twice
    // kMaxHeadBytes have gone in. consumed is reused because only the result matters.
    for (std::size_t size = 0; result == ScriptHead::Result::NeedMore && size < 2 * ScriptCgi::kMaxHeadBytes;
         size += line.size())
        result = head.feed(line, consumed);
    EXPECT_EQ(result, ScriptHead::Result::Malformed);
    EXPECT_NE(head.problem().find("64 KiB"), std::string::npos) << head.problem();
}

TEST(ScriptHead, TheUsualReasons)
{
    EXPECT_EQ(ScriptCgi::usualReason(200), "OK");
    EXPECT_EQ(ScriptCgi::usualReason(302), "Found");
    EXPECT_EQ(ScriptCgi::usualReason(404), "Not Found");
    // A code with no usual phrase gives an empty reason.
    EXPECT_EQ(ScriptCgi::usualReason(299), "");
}
