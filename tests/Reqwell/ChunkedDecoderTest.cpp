/*
 * Checks ChunkedDecoder, which decodes a chunked body fed in arbitrary pieces, appends the data to
 * a string and reports how many bytes of each piece it took. decodeInPieces cuts the input into
 * pieces of fixed sizes and adds up the bytes left unconsumed, so every case must give the same
 * result however the input is split. The decoder is expected to refuse malformed input as soon as
 * it is seen, and once it reaches Complete or Malformed it must repeat that verdict.
 */
#include <gtest/gtest.h>

#include "ChunkedDecoder.h"

using Reqwell::ChunkedDecoder;
using Result = ChunkedDecoder::Result;

namespace {

struct Decoded {
    Result result = Result::NeedMore;
    std::string data;
    std::size_t leftOver = 0;  // bytes after the body, left to the caller
};

// Feeds bytes in pieces of `step` bytes (0: all at once), as arrivals would.
Decoded decodeInPieces(const std::string& bytes, std::size_t step)
{
    ChunkedDecoder decoder;
    Decoded out;
    // A step of 0 means the whole input as a single piece.
    const std::size_t size = step == 0 ? bytes.size() : step;
    for (std::size_t pos = 0; pos < bytes.size(); pos += size) {
        const std::string_view piece = std::string_view(bytes).substr(pos, size);
        std::size_t consumed = 0;
        // Remembered before feeding, so that pieces after completion can be checked to be left
        // untouched.
        const bool wasComplete = out.result == Result::Complete;
        out.result = decoder.feed(piece, consumed, out.data);
        if (wasComplete)
            EXPECT_EQ(consumed, 0u) << "nothing is taken once complete";
        // Unconsumed bytes add up: after completion, whole pieces count in full.
        out.leftOver += piece.size() - consumed;
        if (out.result == Result::Malformed) {
            // A Malformed verdict must come with a description, and no more pieces are fed.
            EXPECT_FALSE(decoder.fault().empty());
            break;
        }
    }
    // decodedBytes must agree with what was actually appended.
    if (out.result == Result::Complete)
        EXPECT_EQ(decoder.decodedBytes(), out.data.size());
    return out;
}

}  // namespace

TEST(ChunkedDecoder, DecodesWhateverThePiecesAre)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string data;
        std::size_t leftOver;
    };
    // In the last row, "GET / HTTP/1.1\r\n\r\n" after the terminating chunk is 18 bytes, and all
    // of them must be left unconsumed.
    const Case cases[] = {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello", 0},
        {"hex sizes in either case", "3\r\nabc\r\nA\r\n0123456789\r\nb\r\n0123456789!\r\n0\r\n\r\n",
         "abc0123456789" "0123456789!", 0},
        {"extensions are ignored", "5;name=value;x\r\nhello\r\n0;last=\"y\"\r\n\r\n", "hello", 0},
        {"blanks may stand before an extension", "5 \t;x\r\nhello\r\n0\r\n\r\n", "hello", 0},
        {"trailer fields are read and dropped", "5\r\nhello\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n", "hello", 0},
        {"leading zeros", "0005\r\nhello\r\n000\r\n\r\n", "hello", 0},
        {"an empty body", "0\r\n\r\n", "", 0},
        {"data may hold CR LF and NUL", std::string("4\r\n\r\n\0x\r\n0\r\n\r\n", 14), std::string("\r\n\0x", 4), 0},
        {"bytes after the body are left to the caller", "1\r\na\r\n0\r\n\r\nGET / HTTP/1.1\r\n\r\n", "a", 18},
    };
    for (const Case& c : cases) {
        // Steps of 1, 2 and 7 split sizes, CR LF pairs and data across piece boundaries.
        for (std::size_t step : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(7)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
            const Decoded decoded = decodeInPieces(c.bytes, step);
            EXPECT_EQ(decoded.result, Result::Complete);
            EXPECT_EQ(decoded.data, c.data);
            EXPECT_EQ(decoded.leftOver, c.leftOver);
        }
    }
}

TEST(ChunkedDecoder, RefusesAMalformedChunkAsSoonAsItIsSeen)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The 4 KiB and 64 KiB rows never end their line or section, so the decoder must refuse once
    // it passes the limit rather than wait for more.
    const Case cases[] = {
        {"a size that is not hex", "g\r\nx\r\n0\r\n\r\n"},
        {"no size at all", "\r\n0\r\n\r\n"},
        {"a negative size", "-5\r\nhello\r\n0\r\n\r\n"},
        {"a blank inside the size", "5 5\r\nhello\r\n"},
        {"a blank after the size without an extension", "5 \r\nhello\r\n0\r\n\r\n"},
        {"a size with a sign", "+5\r\nhello\r\n"},
        {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n"},
        {"data shorter than its size", "5\r\nabc\r\n0\r\n\r\n"},
        {"a bare LF after the size", "5\nhello\r\n0\r\n\r\n"},
        {"a bare CR after the size", "5\rhello\r\n0\r\n\r\n"},
        {"a bare LF after the data", "5\r\nhello\n0\r\n\r\n"},
        {"a size beyond 64 bits", "10000000000000000\r\n"},
        {"a NUL in an extension", std::string("5;a\0b\r\nhello\r\n", 14)},
        {"a bare LF in an extension", "5;a\nb\r\nhello\r\n"},
        {"a size line beyond 4 KiB", "5;" + std::string(5000, 'x')},
        {"a trailer section beyond 64 KiB", "0\r\nX: " + std::string(70000, 'x')},
        {"a bare LF in a trailer", "0\r\nX: 1\n\r\n"},
        {"a bare CR at the very end", "0\r\n\r\r"},
    };
    for (const Case& c : cases) {
        for (std::size_t step : {std::size_t(0), std::size_t(1)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
            EXPECT_EQ(decodeInPieces(c.bytes, step).result, Result::Malformed);
        }
    }
}

TEST(ChunkedDecoder, WaitsForTheRestAndRepeatsItsVerdict)
{
    ChunkedDecoder decoder;
    std::string data;
    std::size_t consumed = 0;
    // Sixteen F digits, the largest 64-bit size, are accepted. consumed is 20: 16 digits, then CR
    // LF, then 2 data bytes, which are appended at once.
    EXPECT_EQ(decoder.feed("FFFFFFFFFFFFFFFF\r\nab", consumed, data), Result::NeedMore) << "the largest size";
    EXPECT_EQ(consumed, 20u);
    EXPECT_EQ(data, "ab");

    ChunkedDecoder done;
    ASSERT_EQ(done.feed("0\r\n\r\n", consumed, data), Result::Complete);
    // A complete decoder repeats Complete and takes none of the bytes.
    EXPECT_EQ(done.feed("1\r\nx\r\n", consumed, data), Result::Complete);
    EXPECT_EQ(consumed, 0u);

    ChunkedDecoder refused;
    ASSERT_EQ(refused.feed("z", consumed, data), Result::Malformed);
    // Malformed sticks even when well-formed input follows.
    EXPECT_EQ(refused.feed("0\r\n\r\n", consumed, data), Result::Malformed);
}
