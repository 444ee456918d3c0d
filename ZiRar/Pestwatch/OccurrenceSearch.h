#pragma once
// Finds the occurrences of a signature set in one piece of data under the
// rules that apply to the whole data: the bytes as they are, and, when the
// data holds "<html>", the signatures as text without regard to the case of
// ASCII letters. Under a GB18030 code page only letters that stand as
// characters of their own are folded, and a text occurrence must begin on a
// character; under UTF-8 every ASCII byte is a character, so bytes are folded
// directly. Positions are always byte positions in the piece.
//
// Pieces of one data follow each other and may overlap; the character
// structure is carried from piece to piece (see forEach), so a search object
// serves one data from start to end.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "CodePage.h"
#include "Gb18030Walk.h"
#include "SignatureSet.h"

namespace Pestwatch {

class OccurrenceSearch {
public:
    OccurrenceSearch(std::shared_ptr<const SignatureSet> signatures, bool holdsMarkup,
                     platform::CodePage codePage);

    const SignatureSet& signatures() const { return *m_signatures; }

    // Calls onOccurrence(start, end) (end exclusive) for occurrences in piece:
    // for each position where some signature ends, the longest one that
    // counts there, which covers every shorter one ending at the same place.
    // Rule by rule, ends increase. onOccurrence returns false to stop; the
    // result is false when it did. The next piece must begin at byte advance
    // of this one; the character structure is carried to that point.
    template <class OnOccurrence>
    bool forEach(std::span<const uint8_t> piece, size_t advance, OnOccurrence&& onOccurrence);

private:
    template <class OnOccurrence>
    bool forEachLongest(const PatternMatcher& matcher, std::span<const uint8_t> piece,
                        OnOccurrence& onOccurrence) const;
    template <class OnOccurrence>
    bool forEachGb18030Text(std::span<const uint8_t> piece, size_t advance, OnOccurrence& onOccurrence);
    void foldGb18030(std::span<const uint8_t> piece, size_t advance);

    std::shared_ptr<const SignatureSet> m_signatures;
    bool m_holdsMarkup;
    platform::CodePage m_codePage;
    Gb18030Walk m_walk;
    std::vector<uint8_t> m_folded;
    std::vector<uint8_t> m_startsCharacter;
};

template <class OnOccurrence>
bool OccurrenceSearch::forEach(std::span<const uint8_t> piece, size_t advance, OnOccurrence&& onOccurrence)
{
    if (!m_holdsMarkup)
        return forEachLongest(m_signatures->exact(), piece, onOccurrence);
    if (m_codePage == platform::CodePage::Utf8)
        return forEachLongest(m_signatures->foldedAscii(), piece, onOccurrence);
    // Bytes can match where no character begins, which text never does.
    return forEachLongest(m_signatures->exact(), piece, onOccurrence)
        && forEachGb18030Text(piece, advance, onOccurrence);
}

template <class OnOccurrence>
bool OccurrenceSearch::forEachLongest(const PatternMatcher& matcher, std::span<const uint8_t> piece,
                                      OnOccurrence& onOccurrence) const
{
    bool completed = true;
    matcher.scan(piece, [&](size_t end, PatternMatcher::State state) {
        completed = onOccurrence(end - matcher.longestMatch(state), end);
        return completed;
    });
    return completed;
}

template <class OnOccurrence>
bool OccurrenceSearch::forEachGb18030Text(std::span<const uint8_t> piece, size_t advance,
                                          OnOccurrence& onOccurrence)
{
    foldGb18030(piece, advance);
    const PatternMatcher& matcher = m_signatures->foldedGb18030();
    bool completed = true;
    matcher.scan(m_folded, [&](size_t end, PatternMatcher::State state) {
        size_t longest = 0;
        matcher.forEachMatch(state, [&](uint32_t length) {
            if (longest == 0 && m_startsCharacter[end - length])
                longest = length;
        });
        if (longest != 0)
            completed = onOccurrence(end - longest, end);
        return completed;
    });
    return completed;
}

}  // namespace Pestwatch
