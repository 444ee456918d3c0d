/*
 * Zeroes signature occurrences in data handed over chunk by chunk. scanChunk() runs the shared
 * OccurrenceSearch over each chunk, gathers the ranges to zero in a ZeroRanges list, and clears
 * only the chunk's final part. It keeps in m_pendingZero how far an occurrence reaches past that
 * part, so that much is cleared at the start of the next chunk.
 */
#include "ScanStream.h"

#include <algorithm>
#include <cstring>

namespace Pestwatch {

ScanStream::ScanStream(std::shared_ptr<const SignatureSet> signatures, bool holdsMarkup,
                       platform::CodePage codePage)
    : m_search(signatures, holdsMarkup, codePage)
    , m_overlap(signatures->empty() ? 0 : signatures->longestSignature() - 1)
{
}

ScanStream::ChunkResult ScanStream::scanChunk(std::span<uint8_t> chunk, bool isLast)
{
    const size_t size = chunk.size();
    // With overlap 4, a 10-byte chunk that is not the last gives 6 final bytes, and a 3-byte one
    // gives none.
    const size_t ready = isLast ? size : size > m_overlap ? size - m_overlap : 0;
    if (ready == 0)
        return {};

    ZeroRanges zero;
    if (m_pendingZero > 0)
        zero.add(0, std::min(m_pendingZero, size));
    m_search.forEach(chunk, ready, [&](size_t start, size_t end) {
        // One lying wholly in the kept bytes is found again in the next chunk.
        if (start < ready) {
            zero.add(start, end);
            m_found = true;
        }
        return true;
    });

    ChunkResult result{ready, false};
    m_pendingZero = 0;
    for (const auto& [start, end] : zero.ranges()) {
        const size_t finalEnd = std::min(end, ready);
        for (size_t at = start; at < finalEnd; ++at)
            result.changed |= chunk[at] != 0;
        if (start < finalEnd)
            std::memset(chunk.data() + start, 0, finalEnd - start);
        if (end > ready)
            m_pendingZero = std::max(m_pendingZero, end - ready);
    }
    return result;
}

void ScanStream::ZeroRanges::add(size_t start, size_t end)
{
    // Ends mostly come in increasing order, so ranges merge as they come and
    // the list stays as short as the data's separate occurrences.
    while (!m_ranges.empty() && m_ranges.back().second >= start && m_ranges.back().first <= end) {
        start = std::min(start, m_ranges.back().first);
        end = std::max(end, m_ranges.back().second);
        m_ranges.pop_back();
    }
    // Having failed to merge, the new range lies wholly before the last one, so ranges() must sort
    // and merge again.
    if (!m_ranges.empty() && m_ranges.back().second >= start)
        m_sorted = false;
    m_ranges.emplace_back(start, end);
}

const std::vector<std::pair<size_t, size_t>>& ScanStream::ZeroRanges::ranges()
{
    if (m_sorted)
        return m_ranges;
    std::sort(m_ranges.begin(), m_ranges.end());
    std::vector<std::pair<size_t, size_t>> merged;
    for (const auto& range : m_ranges) {
        if (!merged.empty() && merged.back().second >= range.first)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    m_ranges = std::move(merged);
    m_sorted = true;
    return m_ranges;
}

}  // namespace Pestwatch
