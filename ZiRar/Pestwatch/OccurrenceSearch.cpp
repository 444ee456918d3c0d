/*
 * Holds one signature snapshot with the data's markup flag, and folds each GB18030 piece so that
 * only the walk up to the next piece's start is kept.
 */
#include "OccurrenceSearch.h"

#include <algorithm>

namespace Pestwatch {

OccurrenceSearch::OccurrenceSearch(std::shared_ptr<const SignatureSet> signatures, bool holdsMarkup,
                                   platform::CodePage codePage)
    : m_signatures(std::move(signatures))
    , m_holdsMarkup(holdsMarkup)
    , m_codePage(codePage)
{
}

void OccurrenceSearch::foldGb18030(std::span<const uint8_t> piece, size_t advance)
{
    // An advance past the piece's end carries the walk through all of it.
    advance = std::min(advance, piece.size());
    m_folded.resize(piece.size());
    m_startsCharacter.resize(piece.size());
    m_walk.fold(piece.first(advance), m_folded.data(), m_startsCharacter.data());
    // The next piece repeats the rest, so the walk resumes where it begins.
    Gb18030Walk rest = m_walk;
    rest.fold(piece.subspan(advance), m_folded.data() + advance, m_startsCharacter.data() + advance);
}

}  // namespace Pestwatch
