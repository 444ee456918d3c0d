#pragma once
// Undoes the chunked transfer coding (RFC 9112, section 7.1) of a body that
// arrives in pieces of any size: chunk sizes in hex, extensions ignored,
// CR LF exactly where the coding puts it, and the trailer section read and
// dropped. A malformed chunk is refused as soon as it is seen, as are size
// lines and trailers beyond sane limits, so a client cannot make it hold
// memory. Keeps no data itself: each call appends what it decoded to the
// caller's buffer. Never sees a socket or a file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Reqwell {

class ChunkedDecoder {
public:
    enum class Result { NeedMore, Complete, Malformed };

    // A size line (digits and extensions) and the whole trailer section may
    // not grow beyond these.
    static constexpr std::size_t kMaxSizeLineBytes = 4096;
    static constexpr std::size_t kMaxTrailerBytes = 64 * 1024;

    // Decodes piece, appending the body's bytes to data. consumed tells how
    // many bytes of piece the coding took: all of them until Complete, then
    // up to and including the body's last CR LF. Once Complete or Malformed,
    // further calls take nothing and repeat the result.
    Result feed(std::string_view piece, std::size_t& consumed, std::string& data);

    // The body's bytes decoded so far.
    uint64_t decodedBytes() const { return m_decoded; }
    // What was wrong, once Malformed.
    std::string_view fault() const { return m_fault; }

private:
    enum class State {
        SizeStart,        // the first hex digit of a chunk size
        Size,             // more hex digits, or what follows them
        BeforeExtension,  // blanks after the size: only more blanks or ";" may follow
        Extension,        // after ";": anything up to the line's CR
        SizeLf,           // after the size line's CR
        Data,             // chunk data still to come
        DataCr,           // the CR that ends a chunk's data
        DataLf,           // and its LF
        TrailerLineStart, // a trailer field line, or the CR of the final empty line
        TrailerLine,      // inside a trailer field line
        TrailerLf,        // after a trailer line's CR
        FinalLf,          // after the final CR
        Done,
        Refused,
    };
    Result refuse(std::string_view why);
    std::size_t takeData(std::string_view piece, std::size_t from, std::string& data);
    Result sizeByte(char c);

    State m_state = State::SizeStart;
    uint64_t m_chunkLeft = 0;
    uint64_t m_decoded = 0;
    std::size_t m_lineBytes = 0;     // of the current size line
    std::size_t m_trailerBytes = 0;  // of the trailer section
    std::string_view m_fault;
};

}  // namespace Reqwell
