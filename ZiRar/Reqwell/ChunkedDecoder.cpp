/*
 * Decodes the chunked coding byte by byte in a state machine whose state persists between feed
 * calls, so a size line, a CR LF or a trailer line may be split across pieces anywhere. feed
 * dispatches on m_state for each byte. Size-line bytes after the first digit go to sizeByte, and
 * chunk data is copied in runs by takeData. Every violation goes through refuse, which latches the
 * Refused state and the fault text. A chunk of size zero leads into the trailer section, whose
 * lines are counted and discarded until the empty line ends the body.
 */
#include "ChunkedDecoder.h"

#include <algorithm>

#include "NumericPrefix.h"

namespace Reqwell {

// Latches Refused, so every later feed returns Malformed at once. Only a view of why is stored;
// every caller here passes a string literal.
ChunkedDecoder::Result ChunkedDecoder::refuse(std::string_view why)
{
    m_state = State::Refused;
    m_fault = why;
    return Result::Malformed;
}

std::size_t ChunkedDecoder::takeData(std::string_view piece, std::size_t from, std::string& data)
{
    // Takes as much as both the chunk and the piece hold. With 10 bytes left in the chunk and 4
    // left in the piece after from, 4 are taken and 6 wait for the next call.
    const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(m_chunkLeft, piece.size() - from));
    data.append(piece.data() + from, count);
    m_chunkLeft -= count;
    m_decoded += count;
    // Only once the chunk is used up must the next byte be its CR; a piece that ends mid-chunk
    // leaves the state at Data.
    if (m_chunkLeft == 0)
        m_state = State::DataCr;
    return from + count;
}

// One byte of a size line after its first digit.
ChunkedDecoder::Result ChunkedDecoder::sizeByte(char c)
{
    // The count starts at 1 for the first digit, set in feed. The limit therefore covers the whole
    // line, extensions and CR included.
    if (++m_lineBytes > kMaxSizeLineBytes)
        return refuse("a chunk's size line is longer than 4 KiB");
    if (m_state == State::Size) {
        if (const int digit = platform::hexDigitValue(c); digit >= 0) {
            // Refuses before shifting when the top four bits are already in use, since another hex
            // digit would push them out.
            if (m_chunkLeft > (UINT64_MAX >> 4))
                return refuse("a chunk size does not fit in 64 bits");
            m_chunkLeft = (m_chunkLeft << 4) | static_cast<uint64_t>(digit);
            return Result::NeedMore;
        }
    }
    // Reached by a non-digit in Size and by every byte of BeforeExtension and Extension, so a
    // digit after a blank is refused below.
    const bool blank = c == ' ' || c == '\t';
    switch (m_state) {
    case State::Size:
    case State::BeforeExtension:
        // Blanks may stand before the ";" of an extension, nowhere else.
        if (c == ';')
            m_state = State::Extension;
        else if (blank)
            m_state = State::BeforeExtension;
        else if (c == '\r' && m_state == State::Size)
            m_state = State::SizeLf;
        else
            return refuse("a chunk size is followed by something other than an extension or CR LF");
        break;
    default:  // Extension
        // Any byte but LF or NUL is accepted in an extension until its CR; only the line limit
        // above bounds it.
        if (c == '\r')
            m_state = State::SizeLf;
        else if (c == '\n' || c == '\0')
            return refuse("a chunk extension holds a bare LF or a NUL");
        break;
    }
    return Result::NeedMore;
}

ChunkedDecoder::Result ChunkedDecoder::feed(std::string_view piece, std::size_t& consumed, std::string& data)
{
    // Reset first, so the early returns for Done and Refused report nothing taken.
    consumed = 0;
    if (m_state == State::Done)
        return Result::Complete;
    if (m_state == State::Refused)
        return Result::Malformed;

    std::size_t i = 0;
    // Checks the current byte against one fixed byte of framing. On a match it moves to next and
    // advances i.
    const auto expect = [&](char wanted, State next, std::string_view why) {
        if (piece[i] != wanted)
            return refuse(why);
        m_state = next;
        ++i;
        return Result::NeedMore;
    };
    Result result = Result::NeedMore;
    // Stops at the end of the piece or at the first result other than NeedMore, so bytes after the
    // final CR LF stay unconsumed for the caller.
    while (i < piece.size() && result == Result::NeedMore) {
        const char c = piece[i];
        switch (m_state) {
        case State::SizeStart:
            if (platform::hexDigitValue(c) < 0)
                return refuse("a chunk does not start with its size in hex");
            // The first digit sets m_chunkLeft outright, replacing the zero the previous chunk
            // left behind.
            m_chunkLeft = static_cast<uint64_t>(platform::hexDigitValue(c));
            m_lineBytes = 1;
            m_state = State::Size;
            ++i;
            break;
        case State::Size:
        case State::BeforeExtension:
        case State::Extension:
            result = sizeByte(c);
            ++i;
            break;
        case State::SizeLf:
            // A chunk of size 0 is the last one; the trailer section follows.
            result = expect('\n', m_chunkLeft == 0 ? State::TrailerLineStart : State::Data,
                            "a chunk's size line ends in a bare CR");
            break;
        case State::Data:
            // takeData returns the next index itself, so i is not incremented here.
            i = takeData(piece, i, data);
            break;
        case State::DataCr:
            result = expect('\r', State::DataLf, "a chunk's data is longer than its size");
            break;
        case State::DataLf:
            result = expect('\n', State::SizeStart, "a chunk's data ends in a bare CR");
            break;
        case State::TrailerLineStart:
            // A CR at a line's start is taken as the final empty line. Any other byte starts a
            // field line and is left unconsumed, so TrailerLine counts and checks it.
            if (c == '\r') {
                m_state = State::FinalLf;
                ++i;
                break;
            }
            m_state = State::TrailerLine;
            break;
        case State::TrailerLine:
            // One count runs over the whole trailer section, CRs included, so many short lines
            // still reach the 64 KiB limit.
            if (++m_trailerBytes > kMaxTrailerBytes)
                return refuse("the trailer section is longer than 64 KiB");
            if (c == '\n' || c == '\0')
                return refuse("a trailer line holds a bare LF or a NUL");
            m_state = c == '\r' ? State::TrailerLf : State::TrailerLine;
            ++i;
            break;
        case State::TrailerLf:
            result = expect('\n', State::TrailerLineStart, "a trailer line ends in a bare CR");
            break;
        case State::FinalLf:
            result = expect('\n', State::Done, "the chunked body ends in a bare CR");
            // expect gives NeedMore on a match; it becomes Complete here, which ends the loop with
            // i just past the final LF.
            if (result == Result::NeedMore)
                result = Result::Complete;
            break;
        case State::Done:
        case State::Refused:
            break;
        }
    }
    // On NeedMore this is the whole piece, and on Complete it stops after the final LF. The direct
    // refusals above return before this line and leave consumed at 0.
    consumed = i;
    return result;
}

}  // namespace Reqwell
