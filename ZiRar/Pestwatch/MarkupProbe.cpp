/*
 * Matches "<html>" in any letter case across consecutive pieces: m_matched holds how many tag
 * bytes the last piece ended with, and m_found latches so that later feeds return at once.
 */
#include "MarkupProbe.h"

#include <cstring>
#include <string_view>

namespace Pestwatch {

namespace {

constexpr std::string_view kTag = "<html>";

bool tagByteAt(uint8_t byte, size_t index)
{
    // Only capitals are lowered and kTag is lowercase, so each tag byte matches in either case.
    const uint8_t lowered = byte >= 'A' && byte <= 'Z' ? static_cast<uint8_t>(byte + ('a' - 'A')) : byte;
    return lowered == static_cast<uint8_t>(kTag[index]);
}

}  // namespace

bool MarkupProbe::holdsMarkup(std::span<const uint8_t> data)
{
    MarkupProbe probe;
    probe.feed(data);
    return probe.found();
}

void MarkupProbe::feed(std::span<const uint8_t> piece)
{
    if (m_found)
        return;
    const size_t size = piece.size();
    size_t at = 0;
    // A tag begun in an earlier piece; '<' occurs only first in it, so a
    // mismatch leaves no shorter partial tag behind.
    while (m_matched > 0 && at < size) {
        // The mismatching byte is not consumed, so the search below looks at it again, and it may
        // itself open a tag.
        if (!tagByteAt(piece[at], m_matched)) {
            m_matched = 0;
            break;
        }
        ++at;
        if (++m_matched == kTag.size()) {
            m_found = true;
            return;
        }
    }
    if (m_matched > 0)
        return;  // the piece ended inside the tag
    while (at < size) {
        const void* open = std::memchr(piece.data() + at, '<', size - at);
        if (!open)
            return;
        const size_t start = static_cast<size_t>(static_cast<const uint8_t*>(open) - piece.data());
        size_t matched = 1;
        while (matched < kTag.size() && start + matched < size && tagByteAt(piece[start + matched], matched))
            ++matched;
        if (matched == kTag.size()) {
            m_found = true;
            return;
        }
        // Example: a piece ending "<HT" stores 3, and the next piece is checked from 'm'.
        if (start + matched == size) {
            m_matched = matched;
            return;
        }
        at = start + 1;
    }
}

}  // namespace Pestwatch
