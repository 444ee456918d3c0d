/*
 * Checks that the request interpreter and ResponseUrl keep every request inside the document root,
 * let no request add a line of its own, and never send a program's bytes. The fixture plants
 * kSecret outside the root and two programs inside it. Each case then goes to a fresh server, both
 * whole and one byte at a time. A refused case must stop before any information mailbox exists. An
 * accepted case must answer 404 with neither planted text in its body.
 */
#include <gtest/gtest.h>

#include "InformationText.h"
#include "ServerFixture.h"

using Reqwell::HTTPINFO;
using Reqwell::InterpretState;
using reqwell_test::ServerFixture;

namespace {

const std::string kSecret = "SECRET OUTSIDE THE ROOT";
const std::string kProgram = "PROGRAM SOURCE, NEVER SENT";

// Counts the CR LF pairs that start before the "\r\n[Accept]\r\n" marker, so an extra line in an
// earlier section raises the count. For "a\r\nb\r\n[Accept]\r\n" the pair at offset 1 counts and
// the next search lands on the marker at 4, giving 1. Without the marker, end is npos and every
// pair counts.
std::size_t linesBeforeAccept(const std::string& text)
{
    const std::size_t end = text.find("\r\n[Accept]\r\n");
    std::size_t lines = 0;
    for (std::size_t pos = text.find("\r\n"); pos < end; pos = text.find("\r\n", pos + 2))
        ++lines;
    return lines;
}

}  // namespace

class Traversal : public ServerFixture {
protected:
    // The driver is registered for ".EXE" only, yet cases asking for prog.exe in lower case still
    // expect IsPRG, so the type match is expected to ignore letter case.
    void SetUp() override
    {
        testing_support::writeFile(env.path("secret.txt"), kSecret);
        testing_support::writeFile(env.path("www.txt"), kSecret);  // the root's name with a suffix
        putFile("/index.htm", "index");
        putFile("/cgi/prog.exe", kProgram);
        putFile("/cgi/prog.EXE", kProgram);
        registerDriver(".EXE", "/usr/bin/gatehand");
    }
};

TEST_F(Traversal, NoRequestReachesOutsideTheRootForgesALineOrLeaksAProgram)
{
    // refusal is the status a refused request must carry; isPrg is the IsPRG flag an accepted one
    // must set.
    struct Case {
        const char* name;
        std::string request;
        int refusal;  // 0: accepted
        bool isPrg;
    };
    // The first long case is about 60 KB and must be accepted, and the second, about 120 KB, must
    // be refused with 400, so the head limit is expected to lie between them.
    const std::string longPath(60000, 'a');
    const Case cases[] = {
        {"a plain climb", "GET /../secret.txt HTTP/1.1\r\n\r\n", 403, false},
        {"a climb from a folder", "GET /cgi/../../secret.txt HTTP/1.1\r\n\r\n", 403, false},
        {"an encoded climb", "GET /%2e%2e/secret.txt HTTP/1.1\r\n\r\n", 403, false},
        {"a climb with encoded slashes", "GET /cgi%2f..%2f..%2fsecret.txt HTTP/1.1\r\n\r\n", 403, false},
        {"a half-encoded climb", "GET /.%2e/secret.txt HTTP/1.1\r\n\r\n", 403, false},
        {"a climb through a program's extra path", "GET /cgi/prog.exe/../../../secret.txt HTTP/1.1\r\n\r\n", 403,
         false},
        {"the root's name with a suffix", "GET .txt HTTP/1.1\r\n\r\n", 400, false},
        {"a backslash is no separator", "GET /..%5Csecret.txt HTTP/1.1\r\n\r\n", 0, false},
        {"a double slash stays inside", "GET //secret.txt HTTP/1.1\r\n\r\n", 0, false},
        {"an encoded NUL", "GET /index.htm%00.exe HTTP/1.1\r\n\r\n", 400, false},
        {"an encoded LF in the path", "GET /cgi/prog.exe/%0AOutput%20Type%20=%20x HTTP/1.1\r\n\r\n", 400, false},
        {"a bare LF inside a header value",
         "GET /cgi/prog.exe HTTP/1.1\r\nUser-Agent: a\nOutput Type = image/x\r\n\r\n", 400, false},
        {"a bare CR inside a header value",
         "GET /cgi/prog.exe HTTP/1.1\r\nReferer: a\r[System]\r\n\r\n", 400, false},
        {"an encoded CR LF in the query stays encoded",
         "GET /cgi/prog.exe?a%0D%0AOutput%20Type%20=%20image/x HTTP/1.1\r\n\r\n", 0, true},
        {"a header value that holds a key", "GET /cgi/prog.exe HTTP/1.1\r\nUser-Agent: Output Type = image/x\r\n\r\n",
         0, true},
        {"an accept item that holds a key", "GET /cgi/prog.exe HTTP/1.1\r\nAccept: Output Type = image/x, */*\r\n\r\n",
         0, true},
        {"an encoded dot before a registered type", "GET /cgi/prog%2eexe HTTP/1.1\r\n\r\n", 0, true},
        {"a registered type in other letters", "GET /cgi/prog.EXE HTTP/1.1\r\n\r\n", 0, true},
        {"a registered type behind dot segments", "GET /cgi/x/../prog.exe HTTP/1.1\r\n\r\n", 0, true},
        {"a very long path", "GET /" + longPath + ".htm HTTP/1.1\r\n\r\n", 0, false},
        {"a path longer than a head may be", "GET /" + longPath + longPath + " HTTP/1.1\r\n\r\n", 400, false},
    };
    for (const Case& c : cases) {
        for (const bool byteByByte : {false, true}) {
            // Only the two long-path cases exceed 1000 bytes, so they run whole only.
            if (byteByByte && c.request.size() > 1000)
                continue;
            SCOPED_TRACE(std::string(c.name) + (byteByByte ? ", byte by byte" : ", whole"));
            const auto server = makeServer();
            HTTPINFO record;
            Reqwell::InterpretOutcome outcome;
            // Only the outcome of the last one-byte call is kept, so splitting the request must
            // not change the verdict.
            if (byteByByte) {
                for (char b : c.request)
                    outcome = server->Interpret(std::string_view(&b, 1), record, true);
            } else {
                outcome = interpret(*server, c.request, record);
            }
            if (c.refusal != 0) {
                EXPECT_EQ(outcome.state, InterpretState::Refused);
                EXPECT_EQ(outcome.status, c.refusal);
                EXPECT_EQ(server->informationMailbox(), nullptr);
                continue;
            }
            ASSERT_EQ(outcome.state, InterpretState::Complete);
            EXPECT_EQ(record.IsPRG, c.isPrg);
            // A program request must give no more lines before [Accept] than an empty record does,
            // and no output type. A key placed in the query, a header or an accept item therefore
            // had no effect.
            if (c.isPrg) {
                const Reqwell::HTTPINFO plain;
                const std::string reference = Reqwell::buildInformationText({.record = plain});
                EXPECT_EQ(linesBeforeAccept(server->informationText()), linesBeforeAccept(reference));
                EXPECT_EQ(server->outputType(), "");
            }
            std::string head;
            std::string code;
            double total = 0;
            Reqwell::ResponseBody body;
            ASSERT_TRUE(server->ResponseUrl(head, total, body, code)) << server->lastError();
            EXPECT_EQ(code, "404");  // nothing here exists inside the root, and no driver ran
            EXPECT_EQ(body.bytes.find(kSecret), std::string::npos);
            EXPECT_EQ(body.bytes.find(kProgram), std::string::npos);
        }
    }
}
