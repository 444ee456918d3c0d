/*
 * Checks the connection-reuse rules in persistence: whether a request asks to keep its connection,
 * how an answer's head frames its body, and how decide joins the facts of a request with an
 * answer's head to give both the keep flag and the head to send. Each test runs a table of cases,
 * and SCOPED_TRACE names the case that fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "Reuse.h"

namespace nimbra::testing {
namespace {

using persistence::Framing;

// Ends in Content-Length: 5 and carries a Connection: close line, so the same head can show
// framing by length and, when a connection is kept, the close line being taken out.
const std::string kFileHead =
    "HTTP/1.1 200 OK\r\nServer: S\r\nConnection: close\r\nDate: D\r\nContent-Type: text/html\r\n"
    "Accept-Ranges: bytes\r\nLast-Modified: L\r\nContent-Length: 5\r\n\r\n";
// Has no Content-Length, so its framing depends only on whether a body follows: ZeroLength without
// one, Unframed with one.
const std::string kRefusalHead =
    "HTTP/1.1 404 File Can't Found\r\nServer: S\r\nConnection: close\r\nDate: D\r\nContent-Type: text/html\r\n\r\n";

// Each extra field line must end in CRLF, and the last CRLF closes the head; requestHead("") gives
// "GET / HTTP/1.1\r\nHost: h\r\n\r\n".
std::string requestHead(const std::string& fields)
{
    return "GET / HTTP/1.1\r\nHost: h\r\n" + fields + "\r\n";
}

TEST(Reuse, TheClientsVersionAndConnectionFieldsDecideItsWish)
{
    struct Case {
        const char* name;
        const char* version;
        std::string fields;
        bool keeps;
    };
    // Expected: close counts as a whole token in any Connection field, in any case and among other
    // tokens; keep-alive turns HTTP/1.0 from closing to keeping unless close is also there;
    // "keep-alived" is no keep-alive; HTTP/0.9 and HTTP/2.0 keep like HTTP/1.1.
    const Case cases[] = {
        {"HTTP/1.1 keeps by default", "HTTP/1.1", "", true},
        {"HTTP/1.1 with close", "HTTP/1.1", "Connection: close\r\n", false},
        {"close in any case, among other tokens", "HTTP/1.1", "Connection: TE, CLOSE\r\n", false},
        {"close in a second Connection field", "HTTP/1.1", "Connection: TE\r\nconnection:  close \r\n", false},
        {"close in another field's value is no close", "HTTP/1.1", "X-Note: Connection: close\r\n", true},
        {"HTTP/1.0 closes by default", "HTTP/1.0", "", false},
        {"HTTP/1.0 with keep-alive", "HTTP/1.0", "Connection: Keep-Alive\r\n", true},
        {"HTTP/1.0 with keep-alive and close", "HTTP/1.0", "Connection: keep-alive, close\r\n", false},
        {"HTTP/1.0 with a word that only starts like it", "HTTP/1.0", "Connection: keep-alived\r\n", false},
        {"HTTP/0.9 is older still", "HTTP/0.9", "Connection: keep-alive\r\n", true},
        {"HTTP/2.0 on the request line keeps", "HTTP/2.0", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The head always says HTTP/1.1 on its request line, so the HTTP/1.0 and other cases show
        // that the separate version argument decides, not the request line.
        EXPECT_EQ(persistence::clientKeeps(c.version, requestHead(c.fields)), c.keeps);
    }
}

TEST(Reuse, AnAnswerIsFramedByItsLengthOrByAStatusWithoutBody)
{
    struct Case {
        const char* name;
        std::string head;
        bool bodyFollows;
        Framing framing;
    };
    // Framed means the end of the body is known, from Content-Length in any case or from a 204 or
    // 304 status; ZeroLength is a head with no length and nothing after it; Unframed is a body
    // with no length, which only closing can end.
    const Case cases[] = {
        {"a file's head", kFileHead, true, Framing::Framed},
        {"a refusal with nothing after its head", kRefusalHead, false, Framing::ZeroLength},
        {"a body without a length", kRefusalHead, true, Framing::Unframed},
        {"304 never has a body", "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n", false, Framing::Framed},
        {"204 never has a body", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", false, Framing::Framed},
        {"a script's length in another case", "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\n", true, Framing::Framed},
        {"the name inside another field is no length",
         "HTTP/1.1 200 OK\r\nX-Content-Length: 3\r\nX-Note: Content-Length: 3\r\n\r\n", true, Framing::Unframed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(persistence::answerFraming(c.head, c.bodyFollows), c.framing);
    }
}

TEST(Reuse, TheDecisionAndTheHeadThatSaysIt)
{
    const std::string http11 = requestHead("");
    const std::string http10 = "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
    // kFileHead with its Connection: close line taken out and nothing else changed.
    const std::string keptFile = "HTTP/1.1 200 OK\r\nServer: S\r\nDate: D\r\nContent-Type: text/html\r\n"
                                 "Accept-Ranges: bytes\r\nLast-Modified: L\r\nContent-Length: 5\r\n\r\n";
    struct Case {
        const char* name;
        persistence::RequestFacts facts;
        std::string head;
        bool bodyFollows;
        bool keep;
        std::string sent;
    };
    // The baseline: the keep-alive setting on, no earlier answers, a limit of 100, a whole
    // request, HTTP/1.1.
    const persistence::RequestFacts on{.keepAliveOn = true, .answeredBefore = 0, .maxRequests = 100, .whole = true,
                                       .version = "HTTP/1.1", .head = http11};
    // Copies the baseline and applies one change, so each case differs from on only in what it
    // names.
    auto with = [&](auto change) {
        persistence::RequestFacts facts = on;
        change(facts);
        return facts;
    };
    const Case cases[] = {
        {"the setting off changes nothing", with([](auto& f) { f.keepAliveOn = false; }), kFileHead, true, false,
         kFileHead},
        {"HTTP/1.1 kept: the close line goes", on, kFileHead, true, true, keptFile},
        {"HTTP/1.0 kept: it is told so",
         with([&](auto& f) {
             // The version and the head change together so that the request line and the version
             // agree.
             f.version = "HTTP/1.0";
             f.head = http10;
         }),
         kFileHead, true, true,
         "HTTP/1.1 200 OK\r\nServer: S\r\nConnection: keep-alive\r\nDate: D\r\nContent-Type: text/html\r\n"
         "Accept-Ranges: bytes\r\nLast-Modified: L\r\nContent-Length: 5\r\n\r\n"},
        {"a refusal kept gets a zero length", on, kRefusalHead, false, true,
         "HTTP/1.1 404 File Can't Found\r\nServer: S\r\nDate: D\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n"},
        {"a refused request closes", with([](auto& f) { f.whole = false; }), kRefusalHead, false, false, kRefusalHead},
        {"an unframed answer closes", on, kRefusalHead, true, false, kRefusalHead},
        {"the limit's last request closes",
         with([](auto& f) {
             // Two answers before and a limit of 3 make this the third and last request allowed,
             // so it closes; one answer before makes it the second, which keeps.
             f.answeredBefore = 2;
             f.maxRequests = 3;
         }),
         kFileHead, true, false, kFileHead},
        {"the request before the limit's last keeps",
         with([](auto& f) {
             f.answeredBefore = 1;
             f.maxRequests = 3;
         }),
         kFileHead, true, true, keptFile},
        {"a limit of one keeps nothing", with([](auto& f) { f.maxRequests = 1; }), kFileHead, true, false, kFileHead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whenever keep is false the cases expect the head back as given; a kept 404 with no body
        // gains Content-Length: 0 and loses its close line.
        const persistence::Reuse reuse = persistence::decide(c.facts, c.head, c.bodyFollows);
        EXPECT_EQ(reuse.keep, c.keep);
        EXPECT_EQ(reuse.head, c.sent);
    }
}

}  // namespace
}  // namespace nimbra::testing
