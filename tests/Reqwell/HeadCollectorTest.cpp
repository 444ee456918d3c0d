/*
 * Checks HeadCollector, which gathers a request head from bytes arriving in pieces until the empty
 * line that ends it. It reports the result, the head without its final CR LF CR LF, and
 * bodyOffset, so the caller can hand the rest of the input to the body. feedInPieces replays each
 * input in several piece sizes and counts the bytes left for the body. The tests cover line-end
 * rules, the kMaxHeadBytes limit, and results that stick once given.
 */
#include <gtest/gtest.h>

#include "HeadCollector.h"

using Reqwell::HeadCollector;
using Reqwell::kMaxHeadBytes;
using Result = HeadCollector::Result;
using namespace std::string_literals;

namespace {

struct Fed {
    Result result;
    std::string head;
    std::size_t bodyBytes;  // bytes of the input left over for the body
};

// Feeds bytes in pieces of `step` bytes (0: all at once), as arrivals would.
Fed feedInPieces(const std::string& bytes, std::size_t step)
{
    HeadCollector collector;
    Result result = Result::NeedMore;
    std::size_t pos = 0;
    std::size_t body = 0;
    const std::size_t size = step == 0 ? bytes.size() : step;
    while (pos < bytes.size()) {
        const std::string_view piece = std::string_view(bytes).substr(pos, size);
        std::size_t consumed = 0;
        // The piece that completes the head adds what feed left unconsumed; after that, feed takes
        // nothing, so every later piece counts whole.
        const Result now = collector.feed(piece, consumed);
        if (result == Result::NeedMore && now == Result::Complete)
            body += piece.size() - consumed;
        else if (result == Result::Complete)
            body += piece.size();
        result = now;
        pos += piece.size();
    }
    return {result, std::string(collector.head()), body};
}

}  // namespace

TEST(HeadCollector, FindsTheHeadWhateverThePiecesAre)
{
    struct Case {
        const char* name;
        std::string bytes;
        Result result;
        std::string head;
        std::size_t bodyBytes;
    };
    // Only one CR LF before the request line is skipped. A CR LF followed by another ends an empty
    // head, so "\r\n\r\n\r\nGET" takes 4 bytes and leaves 5 for the body.
    const Case cases[] = {
        {"a one-line head", "GET / HTTP/1.0\r\n\r\n", Result::Complete, "GET / HTTP/1.0", 0},
        {"lines inside the head keep their CR LF", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", Result::Complete,
         "GET / HTTP/1.1\r\nHost: a", 0},
        {"bytes after the end of the head are body", "POST / HTTP/1.1\r\n\r\nbody\r\n\r\n", Result::Complete,
         "POST / HTTP/1.1", 8},
        {"an empty head ends at once", "\r\n\r\nGET", Result::Complete, "", 3},
        {"one empty line before the head is skipped", "\r\nGET / HTTP/1.1\r\n\r\nab", Result::Complete,
         "GET / HTTP/1.1", 2},
        {"a second empty line ends an empty head", "\r\n\r\n\r\nGET", Result::Complete, "", 5},
        {"a bare CR before the head is refused", "\rGET / HTTP/1.1\r\n\r\n", Result::BadLineEnd, "", 0},
        {"no end yet needs more", "GET / HTTP/1.1\r\nHost: a\r\n", Result::NeedMore, "", 0},
        {"a bare LF is refused", "GET / HTTP/1.1\nHost: a\r\n\r\n", Result::BadLineEnd, "", 0},
        {"LF LF alone never ends a head", "GET / HTTP/1.1\n\n", Result::BadLineEnd, "", 0},
        {"a bare CR is refused", "GET / HTTP/1.1\rHost: a\r\n\r\n", Result::BadLineEnd, "", 0},
        {"a CR before the end is refused", "GET / HTTP/1.1\r\r\n\r\n", Result::BadLineEnd, "", 0},
        {"CR LF CR without LF is refused", "GET / HTTP/1.1\r\n\rX\r\n\r\n", Result::BadLineEnd, "", 0},
        {"a NUL is refused", "GET /a\0b HTTP/1.1\r\n\r\n"s, Result::BadLineEnd, "", 0},
    };
    for (const Case& c : cases) {
        // Steps of 1 to 3 bytes split the CR LF CR LF terminator across piece boundaries in every
        // possible way.
        for (std::size_t step : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(3)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
            const Fed fed = feedInPieces(c.bytes, step);
            EXPECT_EQ(fed.result, c.result);
            // The head and the body count are meaningful only for a complete head.
            if (c.result == Result::Complete) {
                EXPECT_EQ(fed.head, c.head);
                EXPECT_EQ(fed.bodyBytes, c.bodyBytes);
            }
        }
    }
}

TEST(HeadCollector, KeepsAtMost64KiB)
{
    const std::string start = "GET / HTTP/1.1\r\nX: ";
    // fits is exactly kMaxHeadBytes long without the terminator. One more byte, or any further
    // line whose CR LF would count toward the head, must give TooLong.
    const std::string fits = start + std::string(kMaxHeadBytes - start.size(), 'a');
    for (std::size_t step : {std::size_t(0), std::size_t(1000)}) {
        SCOPED_TRACE("pieces of " + std::to_string(step));
        const Fed exact = feedInPieces(fits + "\r\n\r\n", step);
        EXPECT_EQ(exact.result, Result::Complete);
        EXPECT_EQ(exact.head.size(), kMaxHeadBytes);
        EXPECT_EQ(feedInPieces(fits + "b\r\n\r\n", step).result, Result::TooLong);
        EXPECT_EQ(feedInPieces(fits + "\r\nY: b\r\n\r\n", step).result, Result::TooLong);
        // No end in sight: refused as soon as the limit is passed, not at the end of the data.
        EXPECT_EQ(feedInPieces(fits + std::string(1 << 20, 'c'), step).result, Result::TooLong);
    }
}

TEST(HeadCollector, RepeatsItsResultAndTakesNoMoreBytes)
{
    HeadCollector collector;
    std::size_t consumed = 0;
    ASSERT_EQ(collector.feed("GET / HTTP/1.1\r\n\r\n", consumed), Result::Complete);
    EXPECT_EQ(collector.feed("more", consumed), Result::Complete);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(collector.head(), "GET / HTTP/1.1");
    // 18 is the length of "GET / HTTP/1.1\r\n\r\n", terminator included.
    EXPECT_EQ(collector.bodyOffset(), 18u);

    HeadCollector skipping;
    ASSERT_EQ(skipping.feed("\r\nGET / HTTP/1.1\r\n\r\n", consumed), Result::Complete);
    // 20 = the 2 skipped bytes + 18.
    EXPECT_EQ(skipping.bodyOffset(), 20u) << "the skipped line is part of what the head took";

    HeadCollector refused;
    ASSERT_EQ(refused.feed("GET\n", consumed), Result::BadLineEnd);
    // BadLineEnd sticks even when a valid end follows.
    EXPECT_EQ(refused.feed("\r\n\r\n", consumed), Result::BadLineEnd);
}
