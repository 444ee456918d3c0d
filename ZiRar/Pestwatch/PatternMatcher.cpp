/*
 * Builds the automaton in stages: a trie over folded bytes, flattened into per-state edge arrays
 * sorted by byte, a full transition row for the root, failure and output links computed
 * breadth-first, and a 65536-entry table of folded two-byte prefixes for skipping. The fold table
 * fixed here is applied both to the patterns and, in scan, to the data, so under FoldAscii a
 * pattern matches in any letter case.
 */
#include "PatternMatcher.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace Pestwatch {

namespace {

uint8_t foldByte(uint8_t byte, LetterCase letterCase)
{
    if (letterCase == LetterCase::FoldAscii && byte >= 'A' && byte <= 'Z')
        return static_cast<uint8_t>(byte + ('a' - 'A'));
    return byte;
}

// The trie while it is built: children as (byte, state) pairs.
struct TrieNode {
    std::vector<std::pair<uint8_t, uint32_t>> children;
    uint32_t depth = 0;
    uint32_t ownLength = 0;
};

// Returns 0 when there is no such child; the root is never a child, so 0 cannot be a real target.
uint32_t findChild(const TrieNode& node, uint8_t byte)
{
    for (const auto& [edgeByte, target] : node.children)
        if (edgeByte == byte)
            return target;
    return 0;
}

std::vector<TrieNode> buildTrie(const std::vector<std::vector<uint8_t>>& patterns, const uint8_t* fold)
{
    std::vector<TrieNode> trie(1);
    for (const auto& pattern : patterns) {
        uint32_t node = 0;
        for (uint8_t byte : pattern) {
            const uint8_t folded = fold[byte];
            uint32_t target = findChild(trie[node], folded);
            if (target == 0) {
                target = static_cast<uint32_t>(trie.size());
                trie[node].children.emplace_back(folded, target);
                TrieNode added;
                added.depth = trie[node].depth + 1;
                trie.push_back(std::move(added));
            }
            node = target;
        }
        // An empty pattern leaves node at the root, which never gets an own length, so the pattern
        // is ignored; a duplicate sets the same length again.
        if (node != 0)
            trie[node].ownLength = trie[node].depth;
    }
    // child() stops at the first edge byte above the one sought, so edges must be in byte order.
    for (TrieNode& node : trie)
        std::sort(node.children.begin(), node.children.end());
    return trie;
}

}  // namespace

PatternMatcher::PatternMatcher()
    : PatternMatcher({}, LetterCase::Exact)
{
}

PatternMatcher::PatternMatcher(const std::vector<std::vector<uint8_t>>& patterns, LetterCase letterCase)
{
    for (int byte = 0; byte < 256; ++byte)
        m_fold[byte] = foldByte(static_cast<uint8_t>(byte), letterCase);
    const std::vector<TrieNode> trie = buildTrie(patterns, m_fold);
    const size_t count = trie.size();

    m_edgeStart.assign(count + 1, 0);
    m_depth.resize(count);
    m_ownLength.resize(count);
    for (size_t s = 0; s < count; ++s) {
        // Prefix sum of child counts: counts 2, 0, 1 give starts 0, 2, 2, 3.
        m_edgeStart[s + 1] = m_edgeStart[s] + static_cast<uint32_t>(trie[s].children.size());
        m_depth[s] = trie[s].depth;
        m_ownLength[s] = trie[s].ownLength;
        m_longestPattern = std::max(m_longestPattern, trie[s].ownLength);
        for (const auto& [byte, target] : trie[s].children) {
            m_edgeBytes.push_back(byte);
            m_edgeTargets.push_back(target);
        }
    }
    // The root never follows a failure link: it has a full row instead.
    std::fill(std::begin(m_rootNext), std::end(m_rootNext), kRoot);
    for (const auto& [byte, target] : trie[0].children)
        m_rootNext[byte] = target;

    // Failure and output links in breadth-first order, so a state's links are
    // ready before any deeper state needs them.
    m_fail.assign(count, kRoot);
    m_outputLink.assign(count, kRoot);
    m_longestOutput.assign(count, 0);
    std::deque<State> queue;
    for (const auto& child : trie[0].children)
        queue.push_back(child.second);
    while (!queue.empty()) {
        const State state = queue.front();
        queue.pop_front();
        const State fail = m_fail[state];
        // Example: with patterns "abc" and "bc", state "abc" fails to "bc", so its output link is
        // "bc" and its longest output is 3.
        m_outputLink[state] = m_ownLength[fail] != 0 ? fail : m_outputLink[fail];
        m_longestOutput[state] = std::max(m_ownLength[state], m_longestOutput[fail]);
        for (const auto& [byte, target] : trie[state].children) {
            // A first byte fails to the root, not to itself.
            const State suffix = next(fail, byte);
            m_fail[target] = suffix == target ? kRoot : suffix;
            queue.push_back(target);
        }
    }
    buildPrefixTable(patterns);
}

void PatternMatcher::buildPrefixTable(const std::vector<std::vector<uint8_t>>& patterns)
{
    // Indexed by the folded first byte shifted left eight bits, or-ed with the folded second byte.
    m_pairStarts.assign(65536, 0);
    for (const auto& pattern : patterns) {
        if (pattern.empty())
            continue;
        const unsigned first = m_fold[pattern[0]];
        if (pattern.size() == 1) {
            // A one-byte pattern begins wherever its byte stands, whatever follows.
            std::fill_n(m_pairStarts.begin() + (first << 8), 256, 1);
        } else {
            m_pairStarts[first << 8 | m_fold[pattern[1]]] = 1;
        }
    }
}

// Without a candidate it stops at the last byte, so scan still steps that byte and finds a
// one-byte pattern ending there; a from at or past the last byte is returned unchanged.
size_t PatternMatcher::nextCandidate(std::span<const uint8_t> data, size_t from) const
{
    const size_t size = data.size();
    const uint8_t* bytes = data.data();
    const uint8_t* pairs = m_pairStarts.data();
    auto startsPattern = [&](size_t at) {
        return pairs[m_fold[bytes[at]] << 8 | m_fold[bytes[at + 1]]] != 0;
    };
    size_t at = from;
    // Four positions per round keeps the loads independent of each other.
    for (; at + 4 < size; at += 4) {
        // A hit only ends the round, and the loop below finds which of the four it was; reading
        // bytes[at + 4] needs at + 4 < size.
        if (startsPattern(at) | startsPattern(at + 1) | startsPattern(at + 2) | startsPattern(at + 3))
            break;
    }
    for (; at + 1 < size; ++at)
        if (startsPattern(at))
            return at;
    return at;
}

}  // namespace Pestwatch
