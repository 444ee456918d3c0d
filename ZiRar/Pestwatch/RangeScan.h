#pragma once
// The scan of a range of a file too big to hold at once (an upload scanned in
// place, a response body scanned on its way out), with the result of one scan
// of the whole range. The markup rule looks at the whole data, so a first
// pass reads the range to decide it (MarkupProbe); then the range is read
// again in chunks that overlap by the longest signature (ScanStream), and the
// final bytes of each chunk are handed on in order, so an occurrence across a
// chunk's end is zeroed too.
//
// The file itself is only read: the scanned pieces are the caller's, to write
// back in place or to send. They are pulled one at a time (next()), so a
// caller that must wait between pieces, for a socket's room, drives the scan
// as well as one that does not (scanRange()). Reads use pread, so a
// descriptor shared with others keeps its offset. The descriptor stays the
// caller's and must outlive the scan. One scan serves one thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "ScanStream.h"
#include "SignatureSet.h"

namespace Pestwatch {

// length bytes of the file open on fd, from offset on.
struct FileRange {
    int fd = -1;
    uint64_t offset = 0;
    uint64_t length = 0;
};

class RangeScan {
public:
    static constexpr size_t kChunkBytes = 256 * 1024;

    // signatures: one snapshot of the signature file (ClsScan::signatures()).
    RangeScan(std::shared_ptr<const SignatureSet> signatures, FileRange range, size_t chunkBytes = kChunkBytes);

    // Final bytes of the range, in order; valid until the next call.
    struct Piece {
        std::span<const uint8_t> bytes;
        uint64_t offset = 0;   // of the first byte, from the range's start
        bool changed = false;  // the scan zeroed some of them
    };
    // The next piece; nothing at the end of the range or after a failure,
    // which error() then names (a file that ends before the range does is
    // one: std::errc::io_error). The first call makes the first pass.
    std::optional<Piece> next();
    std::error_code error() const { return m_error; }

    // Some signature was found in the pieces handed on so far.
    bool found() const { return m_stream && m_stream->found(); }

private:
    bool probeMarkup();
    bool readAt(uint64_t from, uint8_t* into, size_t count);

    std::shared_ptr<const SignatureSet> m_signatures;
    FileRange m_range;
    size_t m_chunkBytes;
    std::optional<ScanStream> m_stream;
    std::vector<uint8_t> m_buffer;
    uint64_t m_bufferStart = 0;  // offset in the range of m_buffer[0]
    size_t m_handedOn = 0;       // leading bytes of m_buffer given by the last piece
    size_t m_kept = 0;           // bytes after them, to begin the next chunk
    bool m_done = false;
    std::error_code m_error;
};

// Scans the whole range, handing every piece to sink in order. Stops at the
// first failure: the range's (see RangeScan::next) or the sink's (it returns
// false and sets errno). found tells whether a signature was found.
std::error_code scanRange(std::shared_ptr<const SignatureSet> signatures, FileRange range, size_t chunkBytes,
                          const std::function<bool(const RangeScan::Piece&)>& sink, bool& found);

}  // namespace Pestwatch
