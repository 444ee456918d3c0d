/*
 * Reads the range with pread in two passes: the first call to next feeds all of it to a
 * MarkupProbe and only then builds the ScanStream. Every call then slides the bytes kept from the
 * last chunk to the buffer's front, fills the rest from the file and hands on the bytes the stream
 * reports ready. A failure is stored in m_error and ends the sequence.
 */
#include "RangeScan.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "MarkupProbe.h"

namespace Pestwatch {

RangeScan::RangeScan(std::shared_ptr<const SignatureSet> signatures, FileRange range, size_t chunkBytes)
    : m_signatures(std::move(signatures)), m_range(range), m_chunkBytes(std::max<size_t>(chunkBytes, 1))
{
}

// Reads count bytes at from (in the range); a file that ends first is a failure.
bool RangeScan::readAt(uint64_t from, uint8_t* into, size_t count)
{
    // pread may return fewer bytes than asked, so it loops; EINTR is retried, and a return of 0,
    // the file ending early, becomes io_error.
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(m_range.fd, into + done, count - done,
                                    static_cast<off_t>(m_range.offset + from + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            m_error = got < 0 ? std::error_code(errno, std::generic_category())
                              : std::make_error_code(std::errc::io_error);
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool RangeScan::probeMarkup()
{
    // One buffer serves both passes: for example, a 262144-byte chunk and a 40-byte longest
    // signature give 262184 bytes.
    m_buffer.resize(m_chunkBytes + (m_signatures->empty() ? 0 : m_signatures->longestSignature()));
    MarkupProbe probe;
    for (uint64_t at = 0; at < m_range.length && !probe.found();) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(m_buffer.size(), m_range.length - at));
        if (!readAt(at, m_buffer.data(), count))
            return false;
        probe.feed({m_buffer.data(), count});
        at += count;
    }
    m_stream.emplace(m_signatures, probe.found());
    return true;
}

std::optional<RangeScan::Piece> RangeScan::next()
{
    if (m_done || m_error)
        return std::nullopt;
    if (!m_stream && !probeMarkup())
        return std::nullopt;
    // The bytes kept after the last piece begin this chunk.
    std::memmove(m_buffer.data(), m_buffer.data() + m_handedOn, m_kept);
    m_bufferStart += m_handedOn;
    const uint64_t readFrom = m_bufferStart + m_kept;
    // Clamped to the range's end, so the last read can be shorter than a full buffer.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(m_buffer.size() - m_kept, m_range.length - readFrom));
    if (!readAt(readFrom, m_buffer.data() + m_kept, count))
        return std::nullopt;
    const size_t size = m_kept + count;
    m_done = readFrom + count == m_range.length;
    const ScanStream::ChunkResult result = m_stream->scanChunk({m_buffer.data(), size}, m_done);
    m_handedOn = result.ready;
    m_kept = size - result.ready;
    if (result.ready == 0)
        return std::nullopt;  // an empty range
    return Piece{{m_buffer.data(), result.ready}, m_bufferStart, result.changed};
}

std::error_code scanRange(std::shared_ptr<const SignatureSet> signatures, FileRange range, size_t chunkBytes,
                          const std::function<bool(const RangeScan::Piece&)>& sink, bool& found)
{
    RangeScan scan(std::move(signatures), range, chunkBytes);
    std::error_code error;
    while (auto piece = scan.next()) {
        if (!sink(*piece)) {
            // errno is read at once, because the sink sets it when it returns false.
            error = {errno, std::generic_category()};
            break;
        }
    }
    found = scan.found();
    // A sink failure takes precedence over the scan's own.
    return error ? error : scan.error();
}

}  // namespace Pestwatch
