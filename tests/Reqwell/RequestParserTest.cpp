#include <gtest/gtest.h>

#include "CodePage.h"
#include "HeadCollector.h"
#include "RequestParser.h"

using Reqwell::ByteRange;
using Reqwell::HTTPINFO;
using Reqwell::ParsedRequest;
using Kind = ByteRange::Kind;

namespace {

// The head as arrivals give it: whole, then byte by byte; both must agree.
ParsedRequest parseArriving(const std::string& head)
{
    const std::string bytes = head + "\r\n\r\n";
    ParsedRequest results[2];
    for (int byByte = 0; byByte < 2; ++byByte) {
        Reqwell::HeadCollector collector;
        Reqwell::HeadCollector::Result result = Reqwell::HeadCollector::Result::NeedMore;
        std::size_t consumed = 0;
        if (byByte) {
            for (char c : bytes)
                result = collector.feed(std::string_view(&c, 1), consumed);
        } else {
            result = collector.feed(bytes, consumed);
        }
        EXPECT_EQ(result, Reqwell::HeadCollector::Result::Complete);
        results[byByte] = Reqwell::parseRequestHead(collector.head());
    }
    EXPECT_EQ(results[0].status, results[1].status);
    EXPECT_EQ(results[0].record, results[1].record);
    return results[0];
}

struct Case {
    const char* name;
    std::string head;
    HTTPINFO expected;
    ByteRange range{};
};

void expectParsed(const Case& c)
{
    SCOPED_TRACE(c.name);
    const ParsedRequest parsed = parseArriving(c.head);
    ASSERT_EQ(parsed.status, 0) << parsed.reason;
    const HTTPINFO& got = parsed.record;
    const HTTPINFO& want = c.expected;
    // Field by field first, so a failure names the field.
    EXPECT_EQ(got.Method, want.Method);
    EXPECT_EQ(got.VerSion, want.VerSion);
    EXPECT_EQ(got.RequestUrl, want.RequestUrl);
    EXPECT_EQ(got.RequestType, want.RequestType);
    EXPECT_EQ(got.Logical_Path, want.Logical_Path);
    EXPECT_EQ(got.Query_String, want.Query_String);
    EXPECT_EQ(got, want);
    EXPECT_EQ(parsed.range, c.range);
}

}  // namespace

TEST(RequestParser, SplitsTheUrlOnceDecoded)
{
    const Case cases[] = {
        {"a program with extra path and query", "GET /cgi/prog.exe/extra/path?a=1 HTTP/1.1",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/cgi/prog.exe", .Logical_Path = "/extra/path",
          .Query_String = "a=1", .RequestType = ".EXE"}},
        {"the first dot decides, even in a folder name", "GET /a.b/c.htm HTTP/1.1",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a.b", .Logical_Path = "/c.htm",
          .RequestType = ".B"}},
        {"a folder names its index.htm", "GET /docs/ HTTP/1.1",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/docs/index.htm", .RequestType = ".htm"}},
        {"a one-line head keeps its version", "GET / HTTP/1.1",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/index.htm", .RequestType = ".htm"}},
        {"HTTP/1.0 as written", "GET / HTTP/1.0",
         {.Method = "GET", .VerSion = "HTTP/1.0", .RequestUrl = "/index.htm", .RequestType = ".htm"}},
        {"one empty line before the request line is skipped", "\r\nGET /a.htm HTTP/1.1",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a.htm", .RequestType = ".HTM"}},
        {"an absolute URL is served as its path and query, its authority as Host",
         "GET http://example.com:8080/a/b.htm?q=1 HTTP/1.1\r\nHost: other",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a/b.htm", .Query_String = "q=1",
          .Host = "example.com:8080", .RequestType = ".HTM"}},
        {"an absolute URL without a path names the root", "GET HTTPS://[::1]:8443?x HTTP/1.1",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/index.htm", .Query_String = "x",
          .Host = "[::1]:8443", .RequestType = ".htm"}},
        {"OPTIONS * asks about the server as a whole, its root", "OPTIONS * HTTP/1.1",
         {.Method = "OPTIONS", .VerSion = "HTTP/1.1", .RequestUrl = "/index.htm", .RequestType = ".htm"}},
        {"the start page with a query is not a file named ?lang=zh", "GET /?lang=zh HTTP/1.1",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/index.htm", .Query_String = "lang=zh",
          .RequestType = ".htm"}},
        {"a path without a dot has no type", "GET /readme?x HTTP/1.1",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/readme", .Query_String = "x"}},
        {"an encoded dot makes the type", "GET /a/b%2ephp HTTP/1.1",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a/b.php", .RequestType = ".PHP"}},
        {"the query stays as sent", "GET /f.htm?q=%E4%B8%AD&a=%20 HTTP/1.1",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/f.htm", .Query_String = "q=%E4%B8%AD&a=%20",
          .RequestType = ".HTM"}},
        {"UTF-8 escapes become the file's name", "GET /%E4%B8%AD%E6%96%87.htm HTTP/1.1",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/中文.htm", .RequestType = ".HTM"}},
        {"dot segments inside the root are resolved", "GET /a/./b/../c.exe/x/../y HTTP/1.1",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a/c.exe", .Logical_Path = "/y",
          .RequestType = ".EXE"}},
        {"a trailing .. names the parent folder", "GET /a/b/.. HTTP/1.1",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a/index.htm", .RequestType = ".htm"}},
        {"an encoded slash splits like a slash", "GET /cgi%2Fp.exe%2Fmore HTTP/1.1",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/cgi/p.exe", .Logical_Path = "/more",
          .RequestType = ".EXE"}},
    };
    for (const Case& c : cases)
        expectParsed(c);
}

TEST(RequestParser, TakesTheMethodFromTheRequestLine)
{
    const Case cases[] = {
        {"a POST whose URL holds \"get\" stays a POST", "POST /target.exe HTTP/1.1",
         {.Method = "POST", .VerSion = "HTTP/1.1", .RequestUrl = "/target.exe", .RequestType = ".EXE"}},
        {"a GET with POST in a header stays a GET", "GET /a.htm HTTP/1.1\r\nReferer: POST",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a.htm", .Referer = "POST", .RequestType = ".HTM"}},
        {"methods compare without regard to case", "head /a.htm HTTP/1.1",
         {.Method = "HEAD", .VerSion = "HTTP/1.1", .RequestUrl = "/a.htm", .RequestType = ".HTM"}},
        {"X-POST is its own method", "X-POST /a.exe HTTP/1.1",
         {.Method = "X-POST", .VerSion = "HTTP/1.1", .RequestUrl = "/a.exe", .RequestType = ".EXE"}},
        {"OPTIONS", "OPTIONS /a.htm HTTP/1.1",
         {.Method = "OPTIONS", .VerSion = "HTTP/1.1", .RequestUrl = "/a.htm", .RequestType = ".HTM"}},
        {"an unknown method is ERROR, its URL unread, its headers read",
         "DELETE /a.htm HTTP/1.1\r\nHost: h",
         {.Method = "ERROR", .VerSion = "HTTP/1.1", .Host = "h"}},
        {"a method name must be the whole token", "GETX /a.htm HTTP/1.1", {.Method = "ERROR", .VerSion = "HTTP/1.1"}},
    };
    for (const Case& c : cases)
        expectParsed(c);
}

TEST(RequestParser, ReadsHeadersByNameAtLineStarts)
{
    const Case cases[] = {
        {"every field the record holds",
         "POST /f.exe HTTP/1.1\r\nHost: www.example.com:8080\r\nUser-Agent: Mozilla/5.0 (X11)\r\n"
         "Referer: http://x/y?z\r\nAccept: text/html, image/gif\r\nConnection: Keep-Alive\r\n"
         "Authorization: Basic dXNlcjpwYXNz\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 27",
         {.Method = "POST", .VerSion = "HTTP/1.1", .RequestUrl = "/f.exe",
          .Accept = "text/html = Yes\r\nimage/gif = Yes\r\n", .User_Agent = "Mozilla/5.0 (X11)",
          .Referer = "http://x/y?z", .Host = "www.example.com:8080", .Connection = "Yes",
          .Authorization = "dXNlcjpwYXNz", .RequestType = ".EXE",
          .ContentType = " application/x-www-form-urlencoded", .Length = 27}},
        {"names ignore case, values do not", "GET /a.htm HTTP/1.1\r\nhOST: MixedCase\r\nCONNECTION: keep-alive",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a.htm", .Host = "MixedCase",
          .Connection = "Yes", .RequestType = ".HTM"}},
        {"a value never matches as a name", "GET /a.htm HTTP/1.1\r\nReferer: Host: evil\r\nX-Host: evil",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a.htm", .Referer = "Host: evil",
          .RequestType = ".HTM"}},
        {"a name with _ is no name with -, whatever the information text calls it",
         "GET /a.htm HTTP/1.1\r\nUser_Agent: forged\r\nContent_Type: forged\r\nUser Agent: forged",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a.htm", .RequestType = ".HTM"}},
        {"the first of two fields wins", "GET /a.htm HTTP/1.1\r\nReferer: one\r\nReferer: two",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a.htm", .Referer = "one", .RequestType = ".HTM"}},
        {"Connection close is No", "GET /a.htm HTTP/1.1\r\nConnection: close",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a.htm", .Connection = "No",
          .RequestType = ".HTM"}},
        {"an empty Connection is No", "GET /a.htm HTTP/1.1\r\nConnection:",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a.htm", .Connection = "No",
          .RequestType = ".HTM"}},
        {"Authorization on the last line keeps its whole value",
         "GET /a.htm HTTP/1.1\r\nAuthorization: basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a.htm",
          .Authorization = "QWxhZGRpbjpvcGVuIHNlc2FtZQ==", .RequestType = ".HTM"}},
        {"another scheme gives no credentials", "GET /a.htm HTTP/1.1\r\nAuthorization: Bearer abc",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a.htm", .RequestType = ".HTM"}},
        {"blanks around the Content-Length are no part of it", "POST /a.exe HTTP/1.1\r\nContent-Length: \t 42 ",
         {.Method = "POST", .VerSion = "HTTP/1.1", .RequestUrl = "/a.exe", .RequestType = ".EXE", .Length = 42}},
        {"the same Content-Length twice is one length",
         "POST /a.exe HTTP/1.1\r\nContent-Length: 7\r\ncontent-length: 7",
         {.Method = "POST", .VerSion = "HTTP/1.1", .RequestUrl = "/a.exe", .RequestType = ".EXE", .Length = 7}},
        {"Host without the blank keeps its value", "GET /a.htm HTTP/1.1\r\nHost:h",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a.htm", .Host = "h", .RequestType = ".HTM"}},
        {"a value in the system code page becomes UTF-8", "GET /a.htm HTTP/1.1\r\nUser-Agent: \xE4\xB8\xAD",
         {.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a.htm", .User_Agent = "中",
          .RequestType = ".HTM"}},
    };
    for (const Case& c : cases)
        expectParsed(c);
}

TEST(RequestParser, ReadsOnlyTheHeaderNamedRange)
{
    const std::string get = "GET /a.htm HTTP/1.1\r\n";
    const HTTPINFO withRange{.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a.htm", .RequestType = ".HTM",
                             .Range = true};
    const HTTPINFO without{.Method = "GET", .VerSion = "HTTP/1.1", .RequestUrl = "/a.htm", .RequestType = ".HTM"};
    const Case cases[] = {
        {"first and last", get + "Range: bytes=500-999", withRange, {Kind::FromTo, 500, 999}},
        {"from a position on", get + "range: bytes=500-", withRange, {Kind::From, 500}},
        {"a suffix", get + "Range: bytes=-500", withRange, {Kind::Suffix, 0, 0, 500}},
        {"several ranges are carried but unusable", get + "Range: bytes=0-99,200-299", withRange, {Kind::Unusable}},
        {"If-Range is not a range", get + "If-Range: bytes=1-2", without},
        {"a value without a dash is no range", get + "Range: bytes=5", without},
    };
    for (const Case& c : cases)
        expectParsed(c);
}

TEST(RequestParser, ListsEveryAcceptedType)
{
    struct AcceptCase {
        const char* name;
        const char* value;
        const char* lines;
    };
    const AcceptCase cases[] = {
        {"the system's own example", "image/gif, image/jpeg, */*",
         "image/gif = Yes\r\nimage/jpeg = Yes\r\n*/* = Yes\r\n"},
        {"a single item", "text/html", "text/html = Yes\r\n"},
        {"*/* once and last", "*/*, text/html,*/*", "text/html = Yes\r\n*/* = Yes\r\n"},
        {"blanks trimmed, empty items dropped", "  a/b ,, c/d;q=0.5  ", "a/b = Yes\r\nc/d;q=0.5 = Yes\r\n"},
        {"nothing", "", ""},
    };
    for (const AcceptCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Reqwell::acceptLines(c.value), c.lines);
    }
}

TEST(RequestParser, RefusesWhatCannotBeServed)
{
    struct RefusalCase {
        const char* name;
        std::string head;
        int status;
    };
    const RefusalCase cases[] = {
        {"an empty head", "", 400},
        {"a method without a target", "GET", 400},
        {"a blank inside the target", "GET /a b.htm HTTP/1.1", 400},
        {"a version that is not HTTP", "GET /a.htm FTP/1.1", 400},
        {"a target that is not a path", "GET a.htm HTTP/1.1", 400},
        {"a target of another scheme", "GET ftp://host/a.htm HTTP/1.1", 400},
        {"an absolute URL with a user name", "GET http://user@host/a.htm HTTP/1.1", 400},
        {"an absolute URL without a host", "GET http:///a.htm HTTP/1.1", 400},
        {"* for another method than OPTIONS", "GET * HTTP/1.1", 400},
        {"a broken escape", "GET /a%zz.htm HTTP/1.1", 400},
        {"an escape cut short", "GET /a.htm% HTTP/1.1", 400},
        {"an encoded NUL", "GET /a.htm%00.gif HTTP/1.1", 400},
        {"an encoded LF", "GET /a%0Ab.htm HTTP/1.1", 400},
        {"an encoded DEL", "GET /a%7F.htm HTTP/1.1", 400},
        {"an encoded C1 control", "GET /a%C2%85.htm HTTP/1.1", 400},
        {"bytes that are not UTF-8", "GET /%D6%D0.htm HTTP/1.1", 400},
        {"an overlong slash", "GET /%C0%AF.htm HTTP/1.1", 400},
        {"a plain climb out of the root", "GET /../etc/passwd HTTP/1.1", 403},
        {"a climb after a folder", "GET /a/../../etc/passwd HTTP/1.1", 403},
        {"an encoded climb", "GET /%2e%2e/%2E%2E/etc/passwd HTTP/1.1", 403},
        {"a climb hidden behind an encoded slash", "GET /a%2f..%2f..%2fetc/passwd HTTP/1.1", 403},
        {"a climb in the extra path of a program", "GET /cgi/p.exe/../../../x HTTP/1.1", 403},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedRequest parsed = parseArriving(c.head);
        EXPECT_EQ(parsed.status, c.status);
        EXPECT_FALSE(parsed.reason.empty());
    }
}

// Cases from lighttpd's, nginx's and cpp-httplib's own tests, and RFC 9112.
TEST(RequestParser, RefusesARequestLineThatIsNotMethodTargetVersion)
{
    struct RefusalCase {
        const char* name;
        std::string head;
    };
    const RefusalCase cases[] = {
        {"no version", "GET /a.htm"},
        {"HTTP/0.9's one-line request", "GET /"},
        {"the version glued to the target", "GET /HTTP/1.0"},
        {"two-digit version numbers", "GET / HTTP/01.01"},
        {"a version without digits", "GET / HTTP/a.b"},
        {"a version in small letters", "GET / http/1.1"},
        {"a version without a minor number", "GET / HTTP/1"},
        {"two blanks between method and target", "GET  /a.htm HTTP/1.1"},
        {"a blank after the version", "GET / HTTP/1.1 "},
        {"a tab instead of a blank", "GET\t/ HTTP/1.1"},
        {"a method that is not a token", "G(T / HTTP/1.1"},
        {"an unknown method on a broken line is still a broken line", "BREW / HTTP/x.y"},
        {"two empty lines before the request line", "\r\n\r\nGET / HTTP/1.1"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedRequest parsed = parseArriving(c.head);
        EXPECT_EQ(parsed.status, 400);
        EXPECT_FALSE(parsed.reason.empty());
    }
}

TEST(RequestParser, RefusesFieldsAProxyCouldReadOtherwise)
{
    const std::string post = "POST /a.exe HTTP/1.1\r\n";
    struct RefusalCase {
        const char* name;
        std::string head;
        int status;
    };
    const RefusalCase cases[] = {
        {"a negative Content-Length", post + "Content-Length: -2", 400},
        {"an empty Content-Length", post + "Content-Length:", 400},
        {"a Content-Length that is a word", post + "Content-Length: x", 400},
        {"a Content-Length in exponent form", post + "Content-Length: 1e3", 400},
        {"a Content-Length followed by letters", post + "Content-Length: 5abc", 400},
        {"a Content-Length with a sign", post + "Content-Length: +5", 400},
        {"a Content-Length in hex", post + "Content-Length: 0x10", 400},
        {"a Content-Length list", post + "Content-Length: 5, 5", 400},
        {"two different Content-Lengths", post + "Content-Length: 40\r\nContent-Length: 4", 400},
        {"Content-Length with Transfer-Encoding",
         post + "Content-Length: 5\r\nTransfer-Encoding: chunked", 400},
        {"Transfer-Encoding before Content-Length",
         post + "Transfer-Encoding: chunked\r\nContent-Length: 5", 400},
        {"a transfer coding that does not end in chunked", post + "Transfer-Encoding: chunked, gzip", 400},
        {"a transfer coding other than chunked alone", post + "Transfer-Encoding: gzip", 400},
        {"an empty Transfer-Encoding", post + "Transfer-Encoding:", 400},
        {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked", 400},
        {"a coding we cannot undo before chunked", post + "Transfer-Encoding: gzip, chunked", 501},
        {"Transfer-Encoding in an HTTP/1.0 request", "POST /a.exe HTTP/1.0\r\nTransfer-Encoding: chunked", 400},
        {"whitespace before the colon of Host", "GET / HTTP/1.1\r\nHost : h", 400},
        {"a tab before the colon of Content-Length", post + "Content-Length\t: 5", 400},
        {"whitespace before the colon of any field", "GET / HTTP/1.1\r\nX-Any : v", 400},
        {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: a", 400},
        {"a Host that is a path", "GET / HTTP/1.1\r\nHost: ../x", 400},
        {"a Host with a control character", "GET / HTTP/1.1\r\nHost: a\x01" "b", 400},
        {"a Host with a blank inside", "GET / HTTP/1.1\r\nHost: a b", 400},
        {"a Host with a user name", "GET / HTTP/1.1\r\nHost: user@h", 400},
        {"a Host with an open bracket", "GET / HTTP/1.1\r\nHost: [::1", 400},
        {"a Host whose port is no number", "GET / HTTP/1.1\r\nHost: h:8o", 400},
        {"a Host that is not ASCII", "GET / HTTP/1.1\r\nHost: \xE4\xB8\xAD.cn", 400},
        {"a folded Transfer-Encoding, which would no longer say chunked",
         post + "Transfer-Encoding: chunked\r\n abc", 400},
        {"a folded Host", "GET / HTTP/1.1\r\nHost:\r\n\texample.com", 400},
        {"a folded line of a field the record ignores", "GET / HTTP/1.1\r\nX-Any: a\r\n b", 400},
        {"whitespace before the first field line", "GET / HTTP/1.1\r\n Host: h", 400},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedRequest parsed = parseArriving(c.head);
        EXPECT_EQ(parsed.status, c.status);
        EXPECT_FALSE(parsed.reason.empty());
    }
}

TEST(RequestParser, AcceptsEveryFormOfHost)
{
    for (const char* host : {"h", "www.example.com:8080", "127.0.0.1", "[::1]", "[2001:db8::7]:8443", "a_b-c~d",
                             "%41.example", ":80", ""}) {
        SCOPED_TRACE(host);
        const ParsedRequest parsed = parseArriving(std::string("GET /a.htm HTTP/1.1\r\nHost: ") + host);
        EXPECT_EQ(parsed.status, 0) << parsed.reason;
        EXPECT_EQ(parsed.record.Host, host);
    }
    EXPECT_EQ(parseArriving("GET /a.htm HTTP/1.1\r\nUser-Agent: no host").status, 0) << "a request without Host";
}

TEST(RequestParser, TellsHowTheBodyIsFramed)
{
    using Reqwell::BodyFraming;
    const std::string post = "POST /a.exe HTTP/1.1";
    struct FramingCase {
        const char* name;
        std::string head;
        BodyFraming kind;
        uint64_t length;
    };
    const FramingCase cases[] = {
        {"no body fields", post, BodyFraming::None, 0},
        {"a Content-Length", post + "\r\nContent-Length: 10", BodyFraming::Length, 10},
        {"a zero Content-Length", post + "\r\nContent-Length: 0", BodyFraming::Length, 0},
        {"a Content-Length beyond 64 bits reads as the largest", post + "\r\nContent-Length: 99999999999999999999999",
         BodyFraming::Length, UINT64_MAX},
        {"chunked", post + "\r\nTransfer-Encoding: chunked", BodyFraming::Chunked, 0},
        {"chunked in capitals, with empty list elements", post + "\r\ntransfer-encoding: , CHUNKED ,",
         BodyFraming::Chunked, 0},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedRequest parsed = parseArriving(c.head);
        ASSERT_EQ(parsed.status, 0) << parsed.reason;
        EXPECT_EQ(parsed.framing.kind, c.kind);
        EXPECT_EQ(parsed.framing.length, c.length);
        EXPECT_EQ(parsed.record.Length, static_cast<double>(c.length)) << "a chunked body's length is not known yet";
    }
}

TEST(RequestParser, ConvertsHeaderValuesFromAGb18030CodePage)
{
    platform::setSystemCodePageForTesting(platform::CodePage::Gb18030);
    const ParsedRequest parsed = parseArriving("GET /a.htm HTTP/1.1\r\nReferer: \xD6\xD0\xCE\xC4");
    platform::setSystemCodePageForTesting(std::nullopt);
    EXPECT_EQ(parsed.record.Referer, "中文");
}
