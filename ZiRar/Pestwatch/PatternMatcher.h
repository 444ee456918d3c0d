#pragma once
// Aho-Corasick automaton over byte patterns: built once per signature set, it
// finds every occurrence of every pattern in one pass over the data, however
// many patterns there are. At the start state a table of two-byte pattern
// prefixes lets the scan skip positions where no pattern can begin, so data
// with few candidates costs little more than reading it. Immutable once built,
// so one matcher may serve any number of threads.
#include <cstdint>
#include <span>
#include <vector>

namespace Pestwatch {

enum class LetterCase {
    Exact,      // bytes compare as they are
    FoldAscii,  // ASCII letters compare without regard to case; other bytes exactly
};

class PatternMatcher {
public:
    using State = uint32_t;

    // Matches nothing.
    PatternMatcher();
    // Empty patterns are ignored; duplicates are harmless.
    PatternMatcher(const std::vector<std::vector<uint8_t>>& patterns, LetterCase letterCase);

    bool empty() const { return m_longestPattern == 0; }
    uint32_t longestPattern() const { return m_longestPattern; }

    // Calls onMatch(end, state) once for every position at which at least one
    // pattern ends (end is exclusive, counted from data's start), in increasing
    // order of end. Matches begin at or after data's start. onMatch returns
    // false to stop the scan.
    template <class OnMatch>
    void scan(std::span<const uint8_t> data, OnMatch&& onMatch) const;

    // The longest pattern that ends in state (0 for none); every shorter one
    // ending there lies inside its range.
    uint32_t longestMatch(State state) const { return m_longestOutput[state]; }
    // Calls f(length) for every pattern that ends in state, longest first.
    template <class F>
    void forEachMatch(State state, F&& f) const;

private:
    static constexpr State kRoot = 0;

    State next(State state, uint8_t byte) const;
    State child(State state, uint8_t byte) const;
    // First position at or after from where a pattern could begin; the last
    // byte of the data always counts, as the prefix table needs two bytes.
    size_t nextCandidate(std::span<const uint8_t> data, size_t from) const;
    void buildPrefixTable(const std::vector<std::vector<uint8_t>>& patterns);

    uint8_t m_fold[256];
    State m_rootNext[256];
    // Edges of state s: m_edgeBytes/m_edgeTargets [m_edgeStart[s], m_edgeStart[s + 1]),
    // sorted by byte.
    std::vector<uint32_t> m_edgeStart;
    std::vector<uint8_t> m_edgeBytes;
    std::vector<State> m_edgeTargets;
    std::vector<State> m_fail;
    std::vector<uint32_t> m_depth;
    std::vector<uint32_t> m_ownLength;      // pattern ending exactly here, or 0
    std::vector<State> m_outputLink;        // nearest proper suffix with a pattern, or kRoot
    std::vector<uint32_t> m_longestOutput;
    std::vector<uint8_t> m_pairStarts;      // 65536 entries: (first << 8 | second) begins a pattern
    uint32_t m_longestPattern = 0;
};

inline PatternMatcher::State PatternMatcher::child(State state, uint8_t byte) const
{
    const uint32_t first = m_edgeStart[state];
    const uint32_t last = m_edgeStart[state + 1];
    for (uint32_t e = first; e < last; ++e) {
        if (m_edgeBytes[e] == byte)
            return m_edgeTargets[e];
        if (m_edgeBytes[e] > byte)
            break;
    }
    return kRoot;
}

inline PatternMatcher::State PatternMatcher::next(State state, uint8_t byte) const
{
    while (state != kRoot) {
        if (State target = child(state, byte))
            return target;
        state = m_fail[state];
    }
    return m_rootNext[byte];
}

template <class OnMatch>
void PatternMatcher::scan(std::span<const uint8_t> data, OnMatch&& onMatch) const
{
    if (empty())
        return;
    const size_t size = data.size();
    size_t position = 0;
    size_t reportedUpTo = 0;
    State state = kRoot;
    while (position < size) {
        // One byte into a pattern at most: no occurrence that began earlier is
        // under way, so the automaton may restart at the next candidate.
        position = nextCandidate(data, position - m_depth[state]);
        if (position >= size)
            return;
        state = kRoot;
        // Two steps at least, so a restart always lies past this candidate.
        const size_t stepsUntil = position + 2;
        do {
            state = next(state, m_fold[data[position]]);
            ++position;
            // A restart may step over bytes again; each end is reported once.
            if (m_longestOutput[state] != 0 && position > reportedUpTo) {
                reportedUpTo = position;
                if (!onMatch(position, state))
                    return;
            }
        } while (position < size && (position < stepsUntil || m_depth[state] > 1));
    }
}

template <class F>
void PatternMatcher::forEachMatch(State state, F&& f) const
{
    if (m_ownLength[state] == 0)
        state = m_outputLink[state];
    for (; state != kRoot; state = m_outputLink[state])
        f(m_ownLength[state]);
}

}  // namespace Pestwatch
