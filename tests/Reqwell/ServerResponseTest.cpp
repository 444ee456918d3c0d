/*
 * Checks what Reqwell::Server::ResponseUrl returns once a request has been interpreted: the head,
 * the status code, the total length and the body. Each test builds a server through the fixture
 * and feeds it a request with interpreted. It then calls respond, which seeds the out-parameters
 * with sentinel values so a test can tell which ones ResponseUrl left alone. Heads are compared
 * whole, after linesWithDate swaps the Date and ETag lines for fixed placeholders. Bodies are read
 * through bodyBytes, whether they came back in memory or as a range of an open descriptor.
 * Interpretation must reach Complete first, and answering a request still waiting for bytes fails.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "ResponseHead.h"
#include "ServerFixture.h"
#include "SmallFileCache.h"
#include "Validators.h"

using Reqwell::HTTPINFO;
using Reqwell::InterpretState;
using reqwell_test::countingBytes;
using reqwell_test::headLines;
using reqwell_test::ServerFixture;
using testing_support::fileExists;
using testing_support::writeFile;

namespace {

// The Server line that fileHead, refusalHead and the literal heads below put right after the
// status line.
const std::string kServer = "Server: Corvanta HttpServer Ver 0.3.1060(Beta)";
// Sentinel for Answer::total: a negative length, so a test that still sees -1 after the call knows
// ResponseUrl never wrote the total, as for HEAD, 404 and caller-coded heads.
constexpr double kUntouchedTotal = -1;
// Body text placed before the call; finding it afterwards means no body was produced, since no
// file served here holds these bytes.
const std::string kUntouchedBody = "untouched";

// Everything one ResponseUrl call returns through its reference parameters, plus the wall-clock
// seconds around the call so the Date line can be checked against a window instead of an exact
// instant.
struct Answer {
    bool ok = false;
    std::string head;
    double total = kUntouchedTotal;
    Reqwell::ResponseBody body;
    // Goes in as the caller's status code and comes back as the one ResponseUrl settled on; the
    // default empty string lets the server choose from the request and the file.
    std::string code;
    std::time_t before = 0;
    std::time_t after = 0;
};

// Runs ResponseUrl once with the sentinels in place; before and after bracket the call, so a Date
// stamped in any second between them passes. ok is false when the server refuses, as for a request
// still waiting for body bytes.
Answer respond(Reqwell::Server& server, const std::string& callersCode = "")
{
    Answer answer;
    answer.body.bytes = kUntouchedBody;
    answer.code = callersCode;
    answer.before = std::time(nullptr);
    answer.ok = server.ResponseUrl(answer.head, answer.total, answer.body, answer.code);
    answer.after = std::time(nullptr);
    return answer;
}

// The head's lines with the Date line checked against the time of the call
// and replaced by "Date: (now)", so whole heads compare exactly.
std::vector<std::string> linesWithDate(const Answer& answer)
{
    std::vector<std::string> lines = headLines(answer.head);
    for (std::string& line : lines) {
        if (!line.starts_with("Date: "))
            continue;
        bool current = false;
        // Each second from before to after is tried, since the call may cross a second boundary; a
        // call that stays inside one second makes this a single comparison.
        for (std::time_t t = answer.before; t <= answer.after; ++t)
            current = current || line == "Date: " + Reqwell::httpDate(t);
        EXPECT_TRUE(current) << line;
        line = "Date: (now)";
    }
    // A site file's tag is checked on its own (Conditional below); here its form.
    for (std::string& line : lines) {
        if (!line.starts_with("ETag: "))
            continue;
        // "ETag: " is six characters, so index 6 must be the opening quote, and a size above 8
        // leaves room for at least one character between the quotes; a weak W/ tag fails this form
        // check.
        EXPECT_TRUE(line.size() > 8 && line[6] == '"' && line.back() == '"') << line;
        line = "ETag: (tag)";
    }
    return lines;
}

// Returns the body's bytes however the server delivered them: in-memory bodies as they are, file
// bodies by pread of length bytes at offset, which leaves the descriptor's own position unchanged.
// A short read fails the test, and the unread tail stays zero bytes.
std::string bodyBytes(const Reqwell::ResponseBody& body)
{
    if (body.inMemory())
        return body.bytes;
    std::string bytes(body.length, '\0');
    const ssize_t got = ::pread(body.fd(), bytes.data(), bytes.size(), static_cast<off_t>(body.offset));
    EXPECT_EQ(got, static_cast<ssize_t>(body.length));
    return bytes;
}

// Expected head of a served file in the order the server writes it; only the length lines vary by
// case, Content-Length alone for 200 or Content-Range before it for 206, and the final empty
// string stands for the blank line that ends the head.
std::vector<std::string> fileHead(const std::string& status, const std::string& type, const std::string& lastModified,
                                  std::vector<std::string> lengthLines)
{
    std::vector<std::string> lines = {status,
                                      kServer,
                                      "Connection: close",
                                      "Date: (now)",
                                      "Content-Type: " + type,
                                      "Accept-Ranges: bytes",
                                      "Last-Modified: " + lastModified,
                                      "ETag: (tag)"};
    lines.insert(lines.end(), lengthLines.begin(), lengthLines.end());
    lines.push_back("");
    return lines;
}

// Expected head of an error answer: no length, Last-Modified or tag lines, and a Content-Type of
// text/html.
std::vector<std::string> refusalHead(const std::string& status)
{
    return {status, kServer, "Connection: close", "Date: (now)", "Content-Type: text/html", ""};
}

// 2003-07-01 12:00:00 UTC, set as the file's modification time.
constexpr std::time_t kModified = 1057060800;
const std::string kModifiedText = "Tue, 01 Jul 2003 12:00:00 GMT";

}  // namespace

class ServerResponse : public ServerFixture {
protected:
    // Writes the file, then sets both its access and modification time to kModified with zero
    // nanoseconds, so the Last-Modified line is known in advance.
    void putDatedFile(const std::string& urlPath, const std::string& bytes)
    {
        putFile(urlPath, bytes);
        const timespec times[2] = {{kModified, 0}, {kModified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (root + urlPath).c_str(), times, 0), 0);
    }

    // Returns a server whose interpretation of request reached Complete; a request that stops
    // short is reported, but the server is still returned, so a later respond fails visibly
    // instead of crashing the test.
    std::unique_ptr<Reqwell::Server> interpreted(const std::string& request)
    {
        auto server = makeServer();
        HTTPINFO record;
        EXPECT_EQ(interpret(*server, request, record).state, InterpretState::Complete) << request;
        return server;
    }
};

TEST_F(ServerResponse, ServesAFileOrTheRangeAskedFor)
{
    registerMediaType(".HTM", "text/html");
    const std::string file = countingBytes(1000);
    putDatedFile("/f.htm", file);
    struct Case {
        const char* name;
        std::string rangeLine;
        std::string code;
        std::size_t offset;
        std::size_t length;
        std::vector<std::string> lengthLines;
    };
    // Worked cases for 1000 bytes: 990- runs to the last byte, giving 990-999 and 10 bytes; -100
    // counts from the end, 1000 - 100 = 900, so 900-999. A start of 1000 lies past byte 999, and a
    // list of two ranges is not served piecewise; both answer 200 with the whole file.
    const Case cases[] = {
        {"the whole file", "", "200", 0, 1000, {"Content-Length: 1000"}},
        {"the second half", "Range: bytes=500-999\r\n", "206", 500, 500,
         {"Content-Range: bytes 500-999/1000", "Content-Length: 500"}},
        {"from a position on", "Range: bytes=990-\r\n", "206", 990, 10,
         {"Content-Range: bytes 990-999/1000", "Content-Length: 10"}},
        {"the last bytes", "Range: bytes=-100\r\n", "206", 900, 100,
         {"Content-Range: bytes 900-999/1000", "Content-Length: 100"}},
        {"a start beyond the end serves the whole file", "Range: bytes=1000-2000\r\n", "200", 0, 1000,
         {"Content-Length: 1000"}},
        {"several ranges serve the whole file", "Range: bytes=0-99,200-299\r\n", "200", 0, 1000,
         {"Content-Length: 1000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server each round, so no range from an earlier case can carry over.
        const auto server = interpreted("GET /f.htm HTTP/1.1\r\n" + c.rangeLine + "\r\n");
        const Answer answer = respond(*server);
        ASSERT_TRUE(answer.ok) << server->lastError();
        const std::string status = c.code == "200" ? "HTTP/1.1 200 OK" : "HTTP/1.1 206 Partial Content";
        // Counting bytes are no UTF-8: the code page's name (UTF-8 in the C locale).
        EXPECT_EQ(linesWithDate(answer), fileHead(status, "text/html; charset=UTF-8", kModifiedText, c.lengthLines));
        EXPECT_EQ(answer.code, c.code);
        // total counts the body bytes only, the same number as Content-Length.
        EXPECT_EQ(answer.total, static_cast<double>(c.length));
        EXPECT_EQ(bodyBytes(answer.body), file.substr(c.offset, c.length));
    }
}

// A kept connection's interpreter is started over for each request: whatever
// the one before left behind (a refusal, a driver's exchange, a range and its
// condition, credentials, a body cut off), the next request is taken and
// answered exactly as a new interpreter takes and answers it.
TEST_F(ServerResponse, AnInterpreterStartedOverAnswersAsANewOne)
{
    registerDriver(".EXE", "/usr/bin/gatehand");
    putDatedFile("/page.htm", "<p>page</p>");
    const std::string next = "GET /page.htm HTTP/1.1\r\nHost: h\r\n\r\n";
    // The reference answer comes from a server that never saw another request.
    const auto fresh = interpreted(next);
    const Answer expected = respond(*fresh);
    const std::string sideFolder = env.path("side/");
    // Leftovers in turn: a field holding a bare LF followed by a line in the driver ini's key
    // form, a driver request with a body, a range with If-Range and credentials, a condition that
    // would give 304, and a POST cut short with 3 of its 10 declared bytes.
    const std::string cases[] = {
        "GET /a.htm HTTP/1.1\r\nUser-Agent: x\nOutput Type = evil\r\n\r\n",
        "POST /cgi/a.exe?x=1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
        "GET /page.htm HTTP/1.1\r\nRange: bytes=0-1\r\nIf-Range: \"x\"\r\nAuthorization: Basic eDp5\r\n\r\n",
        "GET /page.htm HTTP/1.1\r\nIf-None-Match: *\r\n\r\n",
        "POST /page.htm HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",
    };
    for (const std::string& before : cases) {
        SCOPED_TRACE(before);
        // The earlier request runs in another folder under other settings than the next one, so
        // the check at the end can see whether its 2.tmp is left behind.
        const auto server = makeServerIn(sideFolder, 2, nimbra::RequestFiles::AtOnce);
        HTTPINFO record;
        // Only a completed, non-driver request is answered; the cut-off POST stays at NeedMore and
        // the driver request is left unanswered.
        if (server->Interpret(before, record).state == InterpretState::Complete && !record.IsPRG)
            respond(*server);
        // The reset is endRequest, then startOver, in that order; configure afterwards gives the
        // server the settings the next request is interpreted under.
        server->endRequest();
        server->startOver();
        EXPECT_EQ(server->informationMailbox(), nullptr) << "a driver's mailboxes go with its request";
        configure(*server, tmpPath, 1, nimbra::RequestFiles::OnDemand);
        const Reqwell::InterpretOutcome outcome = server->Interpret(next, record);
        EXPECT_EQ(outcome.state, InterpretState::Complete);
        // consumed equal to the whole request shows that no leftover bytes of the cut-off body
        // were put in front of it.
        EXPECT_EQ(outcome.consumed, next.size());
        // HTTPINFO is compared whole, so any field the earlier request set and the reset missed
        // shows up here.
        EXPECT_EQ(record, fresh->request());
        EXPECT_EQ(server->informationText(), fresh->informationText());
        const Answer answer = respond(*server);
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(linesWithDate(answer), linesWithDate(expected));
        EXPECT_EQ(bodyBytes(answer.body), "<p>page</p>");
        EXPECT_FALSE(fileExists(sideFolder + "2.tmp")) << "the earlier request's files went with it";
    }
}

TEST_F(ServerResponse, StreamsLargeBodiesFromTheOpenFile)
{
    // At 100000 bytes the server hands back a range of an open descriptor instead of reading the
    // file into memory.
    const std::string file = countingBytes(100000);
    putFile("/big.bin", file);
    const auto server = interpreted("GET /big.bin HTTP/1.1\r\nRange: bytes=10000-\r\n\r\n");
    const Answer answer = respond(*server);
    ASSERT_TRUE(answer.ok) << server->lastError();
    EXPECT_EQ(answer.code, "206");
    ASSERT_FALSE(answer.body.inMemory());
    // Range 10000- of 100000 bytes gives offset 10000 and 100000 - 10000 = 90000 bytes, which
    // total repeats.
    EXPECT_EQ(answer.body.offset, 10000u);
    EXPECT_EQ(answer.body.length, 90000u);
    EXPECT_EQ(answer.total, 90000);
    // The open descriptor still reads the file after its name is gone.
    ASSERT_EQ(::unlink((root + "/big.bin").c_str()), 0);
    EXPECT_EQ(bodyBytes(answer.body), file.substr(10000));
}

// A small file kept in memory answers exactly as when read from its disk; the
// test keeps bytes of the same size but other content, to see which answered.
TEST_F(ServerResponse, AKeptSmallFileAnswersLikeTheFileItself)
{
    registerMediaType(".HTM", "text/html");
    putDatedFile("/kept.htm", "0123456789");
    struct stat info {};
    ASSERT_EQ(::stat((root + "/kept.htm").c_str(), &info), 0);
    // Offers the cache bytes of the same length as the file but other content, with the file's own
    // stat, date and tag, and a time a minute ahead, so the entry counts as settled.
    Reqwell::SmallFileCache::forThisThread().offer(root + "/kept.htm", info,
                                                   {"abcdefghij", kModifiedText, kModified, Reqwell::entityTag(info), std::nullopt},
                                                   std::time(nullptr) + 60);
    struct Case {
        const char* name;
        std::string request;
        std::string code;
        std::vector<std::string> lengthLines;
        std::string body;
    };
    const Case cases[] = {
        {"the whole file", "GET /kept.htm HTTP/1.1\r\n\r\n", "200", {"Content-Length: 10"}, "abcdefghij"},
        {"a range of it", "GET /kept.htm HTTP/1.1\r\nRange: bytes=-3\r\n\r\n", "206",
         {"Content-Range: bytes 7-9/10", "Content-Length: 3"}, "hij"},
        {"its head alone", "HEAD /kept.htm HTTP/1.1\r\n\r\n", "200", {"Content-Length: 10"}, kUntouchedBody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto server = interpreted(c.request);
        const Answer answer = respond(*server);
        ASSERT_TRUE(answer.ok) << server->lastError();
        const std::string status = c.code == "200" ? "HTTP/1.1 200 OK" : "HTTP/1.1 206 Partial Content";
        // abcdefghij is valid UTF-8, so the charset is the lowercase utf-8 and not the code page's
        // name that the counting bytes get.
        EXPECT_EQ(linesWithDate(answer), fileHead(status, "text/html; charset=utf-8", kModifiedText, c.lengthLines));
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.body.bytes, c.body);
    }
    // Once the file changes, its own bytes answer again.
    putDatedFile("/kept.htm", "0123456789!");
    const Answer answer = respond(*interpreted("GET /kept.htm HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.body.bytes, "0123456789!");
}

TEST_F(ServerResponse, AnswersHeadWithTheHeadAlone)
{
    registerMediaType(".HTM", "text/html");
    putDatedFile("/f.htm", countingBytes(1000));
    // A Range on HEAD is ignored: the head is the full 200 with the file's whole length, and
    // neither total nor body is written.
    const auto server = interpreted("HEAD /f.htm HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n");
    const Answer answer = respond(*server);
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(linesWithDate(answer), fileHead("HTTP/1.1 200 OK", "text/html; charset=UTF-8", kModifiedText, {"Content-Length: 1000"}));
    EXPECT_EQ(answer.code, "200");
    EXPECT_EQ(answer.total, kUntouchedTotal);
    EXPECT_EQ(answer.body.bytes, kUntouchedBody);
}

TEST_F(ServerResponse, ConditionalRequestsAnswerNotModifiedOrTheWholeFile)
{
    registerMediaType(".HTM", "text/html");
    const std::string file = countingBytes(1000);
    putDatedFile("/c.htm", file);
    struct stat info {};
    ASSERT_EQ(::stat((root + "/c.htm").c_str(), &info), 0);
    // The tag the server derives from this same stat, so the test knows the current tag without
    // reading it from a response.
    const std::string tag = Reqwell::entityTag(info);
    const std::string other = "\"1-2-3\"";
    struct Case {
        const char* name;
        std::string method;
        std::string fields;
        std::string code;
    };
    // These cases pin the rules. If-None-Match decides when present, even against a matching date.
    // A list is split only outside quotes, tolerating spaces and a trailing comma. A weak tag
    // matches for If-None-Match but not for If-Range. An If-Range date must equal Last-Modified
    // exactly, and a failed If-Range serves the whole file. POST ignores conditions. All three
    // date forms parse, and an unparsable date is ignored.
    const Case cases[] = {
        {"no condition", "GET", "", "200"},
        {"modified since its own date: no", "GET", "If-Modified-Since: " + kModifiedText + "\r\n", "304"},
        {"modified since a later date: no", "GET", "If-Modified-Since: Wed, 02 Jul 2003 00:00:00 GMT\r\n", "304"},
        {"modified since an earlier date: yes", "GET", "If-Modified-Since: Tue, 01 Jul 2003 11:59:59 GMT\r\n", "200"},
        {"a date in the RFC 850 form", "GET", "If-Modified-Since: Tuesday, 01-Jul-03 12:00:00 GMT\r\n", "304"},
        {"a date in the asctime form", "GET", "If-Modified-Since: Tue Jul  1 12:00:00 2003\r\n", "304"},
        {"a date that is no date is ignored", "GET", "If-Modified-Since: yesterday\r\n", "200"},
        {"its own tag", "GET", "If-None-Match: " + tag + "\r\n", "304"},
        {"a stale tag", "GET", "If-None-Match: " + other + "\r\n", "200"},
        {"its tag in a list", "GET", "If-None-Match: " + other + ", " + tag + " ,\"x,y\"\r\n", "304"},
        {"a list of stale tags", "GET", "If-None-Match: " + other + ", \"x,y\"\r\n", "200"},
        {"any tag", "GET", "If-None-Match: *\r\n", "304"},
        {"its tag made weak matches weakly", "GET", "If-None-Match: W/" + tag + "\r\n", "304"},
        {"a stale tag outweighs a current date", "GET",
         "If-None-Match: " + other + "\r\nIf-Modified-Since: " + kModifiedText + "\r\n", "200"},
        {"HEAD is not modified either", "HEAD", "If-None-Match: " + tag + "\r\n", "304"},
        {"POST is answered whatever the tag", "POST", "If-None-Match: " + tag + "\r\n", "200"},
        {"a range under its current tag", "GET", "Range: bytes=0-9\r\nIf-Range: " + tag + "\r\n", "206"},
        {"a range under a stale tag: the whole file", "GET", "Range: bytes=0-9\r\nIf-Range: " + other + "\r\n",
         "200"},
        {"a range under its weak tag: the whole file", "GET", "Range: bytes=0-9\r\nIf-Range: W/" + tag + "\r\n",
         "200"},
        {"a range under its very date", "GET", "Range: bytes=0-9\r\nIf-Range: " + kModifiedText + "\r\n", "206"},
        {"a range under another date: the whole file", "GET",
         "Range: bytes=0-9\r\nIf-Range: Wed, 02 Jul 2003 00:00:00 GMT\r\n", "200"},
        {"If-Range without a range", "GET", "If-Range: " + other + "\r\n", "200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto server = interpreted(c.method + " /c.htm HTTP/1.1\r\n" + c.fields + "\r\n");
        const Answer answer = respond(*server);
        ASSERT_TRUE(answer.ok) << server->lastError();
        EXPECT_EQ(answer.code, c.code);
        // Every answer, 304 included, carries the file's current tag.
        EXPECT_NE(answer.head.find("\r\nETag: " + tag + "\r\n"), std::string::npos) << answer.head;
        if (c.code == "304") {
            // A 304 drops Content-Type and the length lines but keeps Accept-Ranges, Last-Modified
            // and ETag.
            EXPECT_EQ(linesWithDate(answer),
                      (std::vector<std::string>{"HTTP/1.1 304 Not Modified", kServer, "Connection: close",
                                                "Date: (now)", "Accept-Ranges: bytes",
                                                "Last-Modified: " + kModifiedText, "ETag: (tag)", ""}));
            EXPECT_EQ(answer.body.bytes, kUntouchedBody) << "no body";
        } else if (c.method == "GET") {
            EXPECT_EQ(bodyBytes(answer.body), c.code == "206" ? file.substr(0, 10) : file);
        }
    }
}

TEST_F(ServerResponse, AnyWriteGivesTheFileAnotherTag)
{
    putDatedFile("/t.htm", "0123456789");
    struct stat before {};
    ASSERT_EQ(::stat((root + "/t.htm").c_str(), &before), 0);
    // Same size, same second: only the nanoseconds or the inode tell.
    putFile("/t.htm", "9876543210");
    const timespec times[2] = {{kModified, 1}, {kModified, 1}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/t.htm").c_str(), times, 0), 0);
    // If-None-Match carries the tag of the old stat; a 200 shows that the tag changed although
    // size and whole-second time still match.
    const auto server = interpreted("GET /t.htm HTTP/1.1\r\nIf-None-Match: " + Reqwell::entityTag(before) + "\r\n\r\n");
    const Answer answer = respond(*server);
    EXPECT_EQ(answer.code, "200");
    EXPECT_EQ(answer.body.bytes, "9876543210");
}

TEST_F(ServerResponse, AnEmptyFileSaysItsLengthIsZero)
{
    putDatedFile("/empty.txt", "");
    registerMediaType(".TXT", "text/plain");
    const auto server = interpreted("GET /empty.txt HTTP/1.1\r\n\r\n");
    const Answer answer = respond(*server);
    ASSERT_TRUE(answer.ok) << server->lastError();
    // Zero bytes get the lowercase utf-8, as the valid-UTF-8 kept file does.
    EXPECT_EQ(linesWithDate(answer), fileHead("HTTP/1.1 200 OK", "text/plain; charset=utf-8", kModifiedText, {"Content-Length: 0"}));
    EXPECT_EQ(answer.code, "200");
    // total is 0, not the untouched -1: an empty file still produces a body, just an empty one.
    EXPECT_EQ(answer.total, 0);
    EXPECT_EQ(bodyBytes(answer.body), "");
}

TEST_F(ServerResponse, AnswersNotFoundForAnythingButAFile)
{
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/folder.d").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/noindex").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((root + "/pipe.htm").c_str(), 0600), 0);
    // Each URL is a different non-file: a missing name, a folder without a trailing slash, a
    // folder with one and no index, a FIFO, and a path through a missing folder; all answer 404
    // without touching total or body.
    for (const char* url : {"/missing.htm", "/folder.d", "/noindex/", "/pipe.htm", "/missing/deeper.htm"}) {
        SCOPED_TRACE(url);
        const auto server = interpreted(std::string("GET ") + url + " HTTP/1.1\r\n\r\n");
        const Answer answer = respond(*server);
        ASSERT_TRUE(answer.ok) << server->lastError();
        EXPECT_EQ(linesWithDate(answer), refusalHead("HTTP/1.1 404 File Can't Found"));
        EXPECT_EQ(answer.code, "404");
        EXPECT_EQ(answer.total, kUntouchedTotal);
        EXPECT_EQ(answer.body.bytes, kUntouchedBody);
    }
}

TEST_F(ServerResponse, BuildsOnlyTheHeadOfTheCallersCode)
{
    putFile("/f.htm", "never read");
    struct Case {
        const char* code;
        std::vector<std::string> lines;
    };
    // With a code given, ResponseUrl builds only that code's head and never reads the file. 401
    // adds the authenticate line and an empty Content-Type, while 302 and 200 yield an empty head.
    const Case cases[] = {
        {"401",
         {"HTTP/1.1 401 Unauthorized", kServer, "Connection: close", "Date: (now)",
          "WWW-authenticate: basic realm=\"web\"", "Content-Type: ", ""}},
        {"403", refusalHead("HTTP/1.1 403 Access denied")},
        {"405", refusalHead("HTTP/1.1 405 Error Request Method")},
        {"400", refusalHead("HTTP/1.1 400 Bad Request")},
        {"500", refusalHead("HTTP/1.1 500 Internal Server Error")},
        {"302", {}},
        {"200", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto server = interpreted("GET /f.htm HTTP/1.1\r\n\r\n");
        const Answer answer = respond(*server, c.code);
        ASSERT_TRUE(answer.ok);
        EXPECT_EQ(linesWithDate(answer), c.lines);
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.total, kUntouchedTotal);
        EXPECT_EQ(answer.body.bytes, kUntouchedBody);
    }
}

TEST_F(ServerResponse, TakesMediaTypesFromTheStoreThenMimeTypesThenTheName)
{
    registerMediaType(".HTM", "text/html; charset=gb2312");
    registerMediaType(".BAD", "text/plain\r\nSet-Cookie: x=1");
    struct Case {
        const char* name;
        const char* url;
        const char* type;
    };
    // Lookup order: the registered store with keys compared without case, then mime.types, then
    // application/ plus the name's last three characters, so /a.qzx gives application/qzx. A type
    // that names a charset keeps it, and a stored type holding CR LF is cut at the line end, after
    // which plain text gets utf-8 added.
    const Case cases[] = {
        {"the store's value", "/a.htm", "text/html; charset=gb2312"},
        {"the store's keys ignore case", "/a.Htm", "text/html; charset=gb2312"},
        {"mime.types for what the store does not know", "/a.css", "text/css; charset=utf-8"},
        {"neither knows it: application/ and the last three characters", "/a.qzx", "application/qzx"},
        {"a type that would break the head is cut at the line end", "/a.bad", "text/plain; charset=utf-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putFile(c.url, "x");
        const auto server = interpreted(std::string("GET ") + c.url + " HTTP/1.1\r\n\r\n");
        const Answer answer = respond(*server);
        ASSERT_TRUE(answer.ok);
        const std::vector<std::string> lines = headLines(answer.head);
        ASSERT_GE(lines.size(), 5u);
        // Content-Type is the fifth line, after the status, Server, Connection and Date lines.
        EXPECT_EQ(lines[4], std::string("Content-Type: ") + c.type);
    }
}

TEST_F(ServerResponse, AnswersAnExtensionRequestWithTheDriversOutput)
{
    registerDriver(".EXE", "/usr/bin/gatehand");
    putFile("/cgi/prog.exe", "the program itself is never sent");
    struct Case {
        const char* name;
        const char* mailboxType;  // nullptr: the driver left the mailbox alone
        const char* iniType;      // nullptr: no ".ini" entry
        const char* answered;
    };
    const Case cases[] = {
        {"the mailbox's type", "image/gif", nullptr, "image/gif"},
        {"the mailbox wins over the ini file", "image/gif", "text/plain", "image/gif"},
        {"the ini file when the mailbox has none", nullptr, "text/plain", "text/plain"},
        {"text/html when the driver set none", nullptr, nullptr, "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The path after prog.exe and the query make this a driver request, and interpretation
        // leaves an information mailbox for the driver to fill.
        const auto server = interpreted("GET /cgi/prog.exe/x?y HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(server->request().IsPRG);
        platform::Mailbox* information = server->informationMailbox();
        ASSERT_NE(information, nullptr);
        if (c.mailboxType) {
            std::string text = information->read();
            // "\r\nOutput Type = " is 2 + 14 = 16 characters, so cut lands at the start of the
            // key's value, where the case's type is inserted.
            const std::size_t cut = text.find("\r\nOutput Type = ") + 16;
            text.insert(cut, c.mailboxType);
            ASSERT_TRUE(information->write(text));
        }
        if (c.iniType)
            writeFile(server->files().information(), std::string("[System]\r\nOutput Type = ") + c.iniType + "\r\n");
        writeFile(server->files().output(), "<p>driver output</p>");
        // outputType reports the mailbox's value first, else the ini file's, else an empty string;
        // the text/html default appears only in the built head.
        EXPECT_EQ(server->outputType(), c.mailboxType || c.iniType ? c.answered : "");
        const Answer answer = respond(*server);
        ASSERT_TRUE(answer.ok) << server->lastError();
        EXPECT_EQ(answer.code, "200");
        const std::vector<std::string> lines = headLines(answer.head);
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[4], std::string("Content-Type: ") + c.answered);
        EXPECT_EQ(bodyBytes(answer.body), "<p>driver output</p>");
    }
}

// With no output file written, the driver request answers with a 404 refusal instead of the
// program's own bytes.
TEST_F(ServerResponse, AnExtensionThatWroteNoOutputIsNotFound)
{
    registerDriver(".EXE", "/usr/bin/gatehand");
    putFile("/cgi/prog.exe", "the program itself is never sent");
    const auto server = interpreted("GET /cgi/prog.exe HTTP/1.1\r\n\r\n");
    const Answer answer = respond(*server);
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.code, "404");
    EXPECT_EQ(linesWithDate(answer), refusalHead("HTTP/1.1 404 File Can't Found"));
}

// Two of the five declared body bytes have arrived, so interpretation stops at NeedMore and
// ResponseUrl refuses, leaving an error message.
TEST_F(ServerResponse, RefusesToAnswerARequestNotYetComplete)
{
    const auto server = makeServer();
    HTTPINFO record;
    ASSERT_EQ(interpret(*server, "POST /a.htm HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", record).state,
              InterpretState::NeedMore);
    const Answer answer = respond(*server);
    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(server->lastError().empty());
}
