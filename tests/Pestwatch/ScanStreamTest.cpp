/*
 * Checks ScanStream, which zeroes signature occurrences in data handed over in chunks while
 * holding back an overlap that a later chunk may still complete. Two drivers follow the two
 * calling patterns: one keeps a buffer and moves the unsent rest to its front, the other rereads
 * from the source at the first unsent byte. Both must give what one whole scan gives, and in UTF-8
 * what a brute-force zeroing gives. Under GB18030 a byte after a lead byte is not folded and
 * folded matches must begin on a character, while exact bytes match anywhere.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "MarkupProbe.h"
#include "ScanFixtures.h"
#include "ScanStream.h"

using Pestwatch::ScanStream;
using Pestwatch::SignatureSet;
using pestwatch_testing::Bytes;
using pestwatch_testing::bytes;
using pestwatch_testing::setOf;
using platform::CodePage;

namespace {

// The bytes the stream released, in order, and whether it reported any occurrence.
struct Sent {
    Bytes bytes;
    bool found = false;
};

// The calling sequence of ScanStream.h: a buffer whose unsent rest is moved
// to its front; nextSize gives how many new bytes each read may bring.
Sent streamByMoving(const std::shared_ptr<const SignatureSet>& set, const Bytes& source, CodePage codePage,
                    const std::function<size_t()>& nextSize)
{
    ScanStream stream(set, Pestwatch::MarkupProbe::holdsMarkup(source), codePage);
    Sent sent;
    Bytes buffer;
    size_t readAt = 0;
    for (;;) {
        // take is capped by what the source has left, so the last reads may be short or empty.
        const size_t take = std::min(nextSize(), source.size() - readAt);
        buffer.insert(buffer.end(), source.begin() + readAt, source.begin() + readAt + take);
        readAt += take;
        const bool isLast = readAt == source.size();
        // isLast makes the stream finalise everything, so ready then covers the whole buffer
        // before the loop ends.
        const auto result = stream.scanChunk(buffer, isLast);
        sent.bytes.insert(sent.bytes.end(), buffer.begin(), buffer.begin() + result.ready);
        if (isLast)
            break;
        // Only the first ready bytes are final; the rest stays in front and is scanned again with
        // the next read, which is how an occurrence across a boundary is completed.
        buffer.erase(buffer.begin(), buffer.begin() + result.ready);
    }
    sent.found = stream.found();
    return sent;
}

// The other way the contract allows: each chunk is read afresh from the
// source, starting at the first byte not yet sent.
Sent streamByRereading(const std::shared_ptr<const SignatureSet>& set, const Bytes& source, CodePage codePage,
                       size_t chunkSize)
{
    ScanStream stream(set, Pestwatch::MarkupProbe::holdsMarkup(source), codePage);
    Sent sent;
    for (size_t sentUpTo = 0;;) {
        // Each chunk starts at sentUpTo, so held-back bytes are read again from the source; the
        // sizes passed here are at least the longest signature, since a chunk no longer than the
        // overlap finalises nothing and sentUpTo would not move.
        const size_t end = std::min(source.size(), sentUpTo + chunkSize);
        Bytes chunk(source.begin() + sentUpTo, source.begin() + end);
        const auto result = stream.scanChunk(chunk, end == source.size());
        sent.bytes.insert(sent.bytes.end(), chunk.begin(), chunk.begin() + result.ready);
        sentUpTo += result.ready;
        if (end == source.size())
            break;
    }
    sent.found = stream.found();
    return sent;
}

// data is taken by value and scanned in place as the only and last chunk, so the returned bytes
// are the zeroed copy.
Sent scanWhole(const std::shared_ptr<const SignatureSet>& set, Bytes data, CodePage codePage)
{
    ScanStream stream(set, Pestwatch::MarkupProbe::holdsMarkup(data), codePage);
    stream.scanChunk(data, true);
    return {data, stream.found()};
}

uint8_t lower(uint8_t byte) { return byte >= 'A' && byte <= 'Z' ? byte + 32 : byte; }

// Every occurrence of every signature in the data as given, zeroed; letters
// folded when the data holds "<html>" (UTF-8 text, where that is plain).
Bytes naiveZeroed(const std::vector<Bytes>& signatures, const Bytes& data)
{
    // Folding is decided once for all the data, matching the single flag the stream gets from the
    // same probe.
    const bool fold = Pestwatch::MarkupProbe::holdsMarkup(data);
    // Every start is tested against the unchanged data and zero only marks bytes, so overlapping
    // occurrences all count; for "aa" in "aaa" both starts match and all three bytes become 0.
    std::vector<bool> zero(data.size());
    for (const Bytes& signature : signatures)
        for (size_t at = 0; at + signature.size() <= data.size(); ++at) {
            bool equal = true;
            for (size_t i = 0; i < signature.size() && equal; ++i)
                equal = fold ? lower(data[at + i]) == lower(signature[i]) : data[at + i] == signature[i];
            for (size_t i = 0; equal && i < signature.size(); ++i)
                zero[at + i] = true;
        }
    Bytes result = data;
    for (size_t i = 0; i < data.size(); ++i)
        if (zero[i])
            result[i] = 0;
    return result;
}

}  // namespace

TEST(ScanStream, SignatureSpanningTwoChunksIsFound)
{
    const Bytes signature = bytes("TWENTY-BYTE-PATTERN!");
    const auto set = setOf({signature});
    ASSERT_EQ(set->longestSignature(), 20u);
    Bytes data(100, '.');
    std::copy(signature.begin(), signature.end(), data.begin() + 40);
    Bytes expected(100, '.');
    // The 20-byte signature placed at 40 covers bytes 40 to 59, which must come out as 0.
    std::fill(expected.begin() + 40, expected.begin() + 60, 0);

    // With 50-byte reads the pattern (bytes 40..59) straddles the first
    // boundary; every cut from inside the pattern to past it must work.
    for (size_t firstRead : {41u, 45u, 50u, 59u, 60u}) {
        SCOPED_TRACE("first read of " + std::to_string(firstRead) + " bytes");
        bool first = true;
        // The first read has firstRead bytes and every later one 50, so the cut falls inside the
        // pattern or right after it.
        const Sent sent = streamByMoving(set, data, CodePage::Utf8, [&] {
            const size_t size = first ? firstRead : 50;
            first = false;
            return size;
        });
        EXPECT_EQ(sent.bytes, expected);
        EXPECT_TRUE(sent.found);
        EXPECT_EQ(streamByRereading(set, data, CodePage::Utf8, firstRead).bytes, expected);
    }
}

TEST(ScanStream, ChunkNoLongerThanTheOverlapFinalisesNothing)
{
    const auto set = setOf({bytes("0123456789")});
    ScanStream stream(set, false, CodePage::Utf8);
    // Here the overlap is 9 for a 10-byte signature: nine bytes cannot yet be a whole occurrence
    // but may begin one.
    ASSERT_EQ(stream.overlap(), 9u);
    Bytes chunk = bytes("012345678");
    const auto result = stream.scanChunk(chunk, false);
    // All nine bytes lie within the overlap, so none are released and none are changed yet.
    EXPECT_EQ(result.ready, 0u);
    EXPECT_EQ(chunk, bytes("012345678"));
    // The same bytes again, completed, are found as one occurrence.
    chunk = bytes("0123456789x");
    const auto completed = stream.scanChunk(chunk, true);
    EXPECT_EQ(completed.ready, 11u);
    EXPECT_TRUE(completed.changed);
    EXPECT_EQ(chunk, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x'}));
}

TEST(ScanStream, AnyChunkingGivesTheResultOfOneWholeScan)
{
    // Letters in both cases and a few markers make overlapping occurrences,
    // case variants and "<html>" likely in small random data.
    std::mt19937 random(77);
    const std::string alphabet = "abAB<html>";
    auto randomText = [&](size_t size) {
        Bytes out(size);
        for (uint8_t& byte : out)
            byte = static_cast<uint8_t>(alphabet[random() % alphabet.size()]);
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Bytes> signatures;
        for (int k = 1 + round % 4; k > 0; --k)
            signatures.push_back(randomText(1 + random() % 7));
        Bytes data = randomText(random() % 120);
        if (round % 3 == 0)
            data.insert(data.begin() + random() % (data.size() + 1), {'<', 'H', 't', 'M', 'l', '>'});
        const auto set = setOf(signatures);
        const Bytes expected = naiveZeroed(signatures, data);

        EXPECT_EQ(scanWhole(set, data, CodePage::Utf8).bytes, expected);
        const Sent moved = streamByMoving(set, data, CodePage::Utf8, [&] { return 1 + random() % 9; });
        EXPECT_EQ(moved.bytes, expected);
        // The alphabet holds no zero byte, so expected differs from data exactly when an
        // occurrence exists, which found must report.
        EXPECT_EQ(moved.found, expected != data);
        EXPECT_EQ(streamByRereading(set, data, CodePage::Utf8, set->longestSignature() + random() % 5).bytes,
                  expected);
    }
}

TEST(ScanStream, Gb18030TextIsComparedByCharacters)
{
    // 0x81 0x41 is one Chinese character whose second byte looks like 'A'.
    struct Case {
        const char* name;
        std::string signature;
        std::string data;
        CodePage codePage;
        std::string expected;
    };
    const std::string html = "<html>";
    // The byte after 0x81 is its second byte: folded "ab" cannot match from there while exact "AB"
    // still does, and once 0x81 0x41 is complete the following "AB" begins on a character and
    // folds.
    const Case cases[] = {
        {"UTF-8: an ASCII letter is always a character", "ab", html + "\x81" "AB", CodePage::Utf8,
         html + "\x81" + std::string(2, '\0')},
        {"GB18030: a second byte is not folded", "ab", html + "\x81" "AB", CodePage::Gb18030, html + "\x81" "AB"},
        {"GB18030: a single-byte letter is folded", "ab", html + "\x81\x41" "AB", CodePage::Gb18030,
         html + "\x81\x41" + std::string(2, '\0')},
        {"GB18030: text must begin on a character", "Ab", html + "\x81" "aB", CodePage::Gb18030,
         html + "\x81" "aB"},
        {"GB18030: exact bytes count wherever they stand", "AB", html + "\x81" "AB", CodePage::Gb18030,
         html + "\x81" + std::string(1, '\0') + std::string(1, '\0')},
        {"GB18030: Chinese text with letters in other case", "\xD6\xD0" "x", html + "\xD6\xD0" "X!", CodePage::Gb18030,
         html + std::string(3, '\0') + "!"},
        {"GB18030: no folding without <html>", "ab", "\x81\x41" "AB", CodePage::Gb18030, "\x81\x41" "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto set = setOf({bytes(c.signature)});
        EXPECT_EQ(scanWhole(set, bytes(c.data), c.codePage).bytes, bytes(c.expected));
        // Byte by byte: the character structure must carry across chunks.
        EXPECT_EQ(streamByMoving(set, bytes(c.data), c.codePage, [] { return 1; }).bytes, bytes(c.expected));
    }
}

TEST(ScanStream, Gb18030ChunkingGivesTheResultOfOneWholeScan)
{
    // Lead bytes, digits (four-byte characters) and letters that may be
    // second bytes, in random order: the walk must resume exactly.
    std::mt19937 random(1234);
    const Bytes alphabet = {0x81, 0x82, 0x30, 0x31, 'a', 'A', 'b', 'B', 0x40};
    auto randomBytes = [&](size_t size) {
        Bytes out(size);
        for (uint8_t& byte : out)
            byte = alphabet[random() % alphabet.size()];
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Bytes> signatures{randomBytes(1 + random() % 4), randomBytes(1 + random() % 4)};
        // Every round begins with "<html>", so folding and the GB18030 character rules apply to
        // the whole body.
        Bytes data = bytes("<html>");
        const Bytes body = randomBytes(random() % 100);
        data.insert(data.end(), body.begin(), body.end());
        const auto set = setOf(signatures);
        // The whole scan is the reference here, since naiveZeroed knows nothing of character
        // boundaries.
        const Sent whole = scanWhole(set, data, CodePage::Gb18030);
        EXPECT_EQ(streamByMoving(set, data, CodePage::Gb18030, [&] { return 1 + random() % 7; }).bytes, whole.bytes);
        EXPECT_EQ(streamByRereading(set, data, CodePage::Gb18030, set->longestSignature() + random() % 4).bytes,
                  whole.bytes);
    }
}
