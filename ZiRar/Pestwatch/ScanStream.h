#pragma once
// Scans data that arrives in chunks (a response body read from a file piece
// by piece) with the same result as a scan of the whole data at once: every
// occurrence of every signature is zeroed, also one that spans two chunks.
//
// Contract, for a data that the caller sends (or writes) as it goes:
//   1. Take one snapshot of the signatures (ClsScan::signatures()). When it
//      is empty, nothing will be changed: send the data as it is.
//   2. Decide the markup rule over the whole data first: feed every piece to
//      a MarkupProbe (a first pass), then make the stream with its answer.
//   3. Hand the data over in chunks, in order, the first from the data's
//      start. scanChunk() zeroes occurrences in the chunk and returns how many
//      leading bytes are final: send exactly those. The bytes after them (the
//      last overlap() bytes, unless the chunk is the last) are left exactly as
//      they were and must begin the next chunk, followed by new data; moving
//      them to the front of the buffer, or reading them again from the source,
//      both do. Chunks of any size work; a chunk no longer than overlap()
//      finalises nothing (ready 0) and is simply passed again with more data.
//   4. Mark the chunk that ends the data as the last: all of it is final.
//
//   std::vector<uint8_t> buffer(kChunk + stream.overlap());
//   size_t kept = 0;
//   for (;;) {
//       size_t got = read(source, buffer.data() + kept, buffer.size() - kept);
//       bool last = got == 0 || atEnd(source);
//       auto result = stream.scanChunk({buffer.data(), kept + got}, last);
//       send(buffer.data(), result.ready);
//       if (last) break;
//       kept = kept + got - result.ready;
//       std::memmove(buffer.data(), buffer.data() + result.ready, kept);
//   }
//
// An occurrence that begins in the final part and reaches into the kept
// bytes is remembered and its rest zeroed when those bytes come again, so
// nothing is zeroed twice or left out, and an occurrence lying wholly in the
// kept bytes is found in the next chunk. One stream serves one data on one
// thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "CodePage.h"
#include "OccurrenceSearch.h"
#include "SignatureSet.h"

namespace Pestwatch {

class ScanStream {
public:
    ScanStream(std::shared_ptr<const SignatureSet> signatures, bool holdsMarkup,
               platform::CodePage codePage = platform::systemCodePage());

    // The longest signature's length minus one (0 without signatures).
    size_t overlap() const { return m_overlap; }

    struct ChunkResult {
        size_t ready = 0;      // leading bytes of the chunk that are final
        bool changed = false;  // some of them were changed
    };
    ChunkResult scanChunk(std::span<uint8_t> chunk, bool isLast);

    // Some signature was found in the final bytes so far.
    bool found() const { return m_found; }

private:
    // Byte ranges [first, second) to zero, kept sorted and apart.
    class ZeroRanges {
    public:
        void add(size_t start, size_t end);
        const std::vector<std::pair<size_t, size_t>>& ranges();

    private:
        std::vector<std::pair<size_t, size_t>> m_ranges;
        bool m_sorted = true;
    };

    OccurrenceSearch m_search;
    size_t m_overlap;
    // Leading bytes of the next chunk that an occurrence found earlier covers.
    size_t m_pendingZero = 0;
    bool m_found = false;
};

}  // namespace Pestwatch
