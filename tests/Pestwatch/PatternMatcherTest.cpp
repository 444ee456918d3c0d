/*
 * Compares PatternMatcher with a brute-force search that, for each end position in the data, lists
 * the lengths of all patterns ending there, in exact or ASCII-folded comparison. matcherMatches
 * drives the matcher's scan callback and, for each reported end, gathers lengths through
 * forEachMatch and checks that longestMatch agrees with the first of them. Randomised rounds over
 * small alphabets, fixed edge cases and an early stop then require both lists of EndMatches to be
 * equal, down to the order of ends and of lengths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "PatternMatcher.h"

using Pestwatch::LetterCase;
using Pestwatch::PatternMatcher;

namespace {

using Bytes = std::vector<uint8_t>;

// Folds only 'A' to 'Z' by adding 32, so bytes above 127 are never changed by FoldAscii
// comparison.
uint8_t lower(uint8_t byte) { return byte >= 'A' && byte <= 'Z' ? byte + 32 : byte; }

bool equalAt(const Bytes& data, size_t at, const Bytes& pattern, LetterCase letterCase)
{
    // A pattern that would run past the end of data is no match, and nothing beyond data is read.
    if (at + pattern.size() > data.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const uint8_t a = data[at + i];
        const uint8_t b = pattern[i];
        if (letterCase == LetterCase::FoldAscii ? lower(a) != lower(b) : a != b)
            return false;
    }
    return true;
}

struct EndMatches {
    size_t end;
    std::vector<uint32_t> lengths;  // longest first
    bool operator==(const EndMatches&) const = default;
};

// Position by position, pattern by pattern: slow and plainly right.
std::vector<EndMatches> naiveMatches(const Bytes& data, const std::vector<Bytes>& patterns, LetterCase letterCase)
{
    std::vector<EndMatches> result;
    // end counts bytes read so far, so it runs from 1 to the size and a pattern of length n ending
    // there starts at end - n; for "aaaa" and "aa", ends 2, 3 and 4 all match.
    for (size_t end = 1; end <= data.size(); ++end) {
        std::vector<uint32_t> lengths;
        for (const Bytes& pattern : patterns)
            if (!pattern.empty() && pattern.size() <= end && equalAt(data, end - pattern.size(), pattern, letterCase))
                lengths.push_back(static_cast<uint32_t>(pattern.size()));
        // Reverse iterators sort in descending order, and unique then drops a length given twice
        // by duplicate patterns, so each length is reported once.
        std::sort(lengths.rbegin(), lengths.rend());
        lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
        if (!lengths.empty())
            result.push_back({end, lengths});
    }
    return result;
}

std::vector<EndMatches> matcherMatches(const PatternMatcher& matcher, const Bytes& data)
{
    std::vector<EndMatches> result;
    // Returning true keeps the scan going, so every end with a match is recorded.
    matcher.scan(data, [&](size_t end, PatternMatcher::State state) {
        EndMatches found{end, {}};
        matcher.forEachMatch(state, [&](uint32_t length) { found.lengths.push_back(length); });
        // longestMatch must equal the first length forEachMatch yields, which is why lengths are
        // kept longest first.
        EXPECT_EQ(matcher.longestMatch(state), found.lengths.empty() ? 0 : found.lengths.front());
        result.push_back(found);
        return true;
    });
    return result;
}

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

TEST(PatternMatcher, FindsWhatAPositionByPositionSearchFinds)
{
    // Small alphabets force shared prefixes, overlaps and long failure chains.
    std::mt19937 random(20260101);
    struct Alphabet {
        const char* name;
        std::string letters;
    };
    // An empty letters string makes randomBytes draw from all 256 byte values.
    const Alphabet alphabets[] = {{"two bytes", "ab"}, {"letters in both cases", "aAbB"}, {"all bytes", ""}};
    for (const Alphabet& alphabet : alphabets) {
        for (LetterCase letterCase : {LetterCase::Exact, LetterCase::FoldAscii}) {
            for (int round = 0; round < 150; ++round) {
                auto randomBytes = [&](size_t count) {
                    Bytes out(count);
                    for (uint8_t& byte : out)
                        byte = alphabet.letters.empty()
                                   ? static_cast<uint8_t>(random() % 256)
                                   : static_cast<uint8_t>(alphabet.letters[random() % alphabet.letters.size()]);
                    return out;
                };
                std::vector<Bytes> patterns;
                // Rounds cycle through one to six patterns of one to six bytes each, against up to
                // 199 bytes of data.
                for (int p = 1 + round % 6; p > 0; --p)
                    patterns.push_back(randomBytes(1 + random() % 6));
                const Bytes data = randomBytes(random() % 200);
                SCOPED_TRACE(std::string(alphabet.name) + ", round " + std::to_string(round)
                             + (letterCase == LetterCase::FoldAscii ? ", folded" : ", exact"));
                const PatternMatcher matcher(patterns, letterCase);
                EXPECT_EQ(matcherMatches(matcher, data), naiveMatches(data, patterns, letterCase));
            }
        }
    }
}

TEST(PatternMatcher, EdgesOfTheData)
{
    struct Case {
        const char* name;
        std::vector<std::string> patterns;
        std::string data;
        std::vector<size_t> ends;
    };
    // Ends count bytes read, so a match on the last of four bytes ends at 4; in "aaab" both "aab"
    // and "ab" end at 4, giving a single entry.
    const Case cases[] = {
        {"one-byte pattern as the last byte", {"z"}, "abcz", {4}},
        {"one-byte pattern as the only byte", {"z"}, "z", {1}},
        {"pattern that would run past the end is no match", {"abcd"}, "xxabc", {}},
        {"pattern as the whole data", {"abcd"}, "abcd", {4}},
        {"a prefix shared by two patterns restarts correctly", {"aab", "ab"}, "aaab", {4}},
        {"occurrences overlapping themselves", {"aa"}, "aaaa", {2, 3, 4}},
        {"empty data", {"a"}, "", {}},
        {"an empty pattern is ignored", {""}, "abc", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> patterns;
        for (const std::string& pattern : c.patterns)
            patterns.push_back(bytes(pattern));
        const PatternMatcher matcher(patterns, LetterCase::Exact);
        std::vector<size_t> ends;
        for (const EndMatches& match : matcherMatches(matcher, bytes(c.data)))
            ends.push_back(match.end);
        EXPECT_EQ(ends, c.ends);
    }
}

TEST(PatternMatcher, StopsWhenAskedTo)
{
    const PatternMatcher matcher({bytes("ab")}, LetterCase::Exact);
    std::vector<size_t> ends;
    // The callback returns false at its first call, so only end 2 is seen, not 5 or 8.
    matcher.scan(bytes("ab ab ab"), [&](size_t end, PatternMatcher::State) {
        ends.push_back(end);
        return false;
    });
    EXPECT_EQ(ends, std::vector<size_t>{2});
}
