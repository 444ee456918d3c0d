#include "HeadCollector.h"

#include <algorithm>

namespace Reqwell {

namespace {

bool endsLineText(char c)
{
    return c == '\r' || c == '\n' || c == '\0';
}

}  // namespace

HeadCollector::Result HeadCollector::refuse(Result why)
{
    m_state = State::Refused;
    m_refusal = why;
    m_head.clear();
    m_head.shrink_to_fit();
    return why;
}

// Appends the ordinary bytes from `from` on, one past the limit at most so a
// long piece never makes the head outgrow it; returns where they stop.
std::size_t HeadCollector::takeLineText(std::string_view piece, std::size_t from)
{
    const std::size_t room = m_head.size() > kMaxHeadBytes ? 0 : kMaxHeadBytes + 1 - m_head.size();
    const std::size_t last = from + std::min(room, piece.size() - from);
    std::size_t end = from;
    while (end < last && !endsLineText(piece[end]))
        ++end;
    m_head.append(piece.data() + from, end - from);
    return end;
}

HeadCollector::Result HeadCollector::feed(std::string_view piece, std::size_t& consumed)
{
    consumed = 0;
    if (m_state == State::Done)
        return Result::Complete;
    if (m_state == State::Refused)
        return m_refusal;

    // The head grows in place once: room for what arrived, which mostly
    // holds the whole head.
    if (m_head.empty())
        m_head.reserve(std::min(piece.size(), kMaxHeadBytes + 1));
    std::size_t i = 0;
    while (i < piece.size()) {
        switch (m_state) {
        case State::BeforeHead:
            if (piece[i] == '\r') {
                m_state = State::ExpectingSkippedLf;
                ++i;
            } else {
                m_state = State::InLine;
            }
            break;
        case State::ExpectingSkippedLf:
            if (piece[i] != '\n')
                return refuse(Result::BadLineEnd);
            // The head proper starts at a line start, so a CR LF right after
            // the skipped line ends an empty head.
            m_state = State::LineStart;
            ++i;
            break;
        case State::InLine:
            // The line breaks kept so far belong to the head too, so the size
            // here is the head's size whatever follows.
            if (m_head.size() > kMaxHeadBytes)
                return refuse(Result::TooLong);
            i = takeLineText(piece, i);
            if (m_head.size() > kMaxHeadBytes)
                return refuse(Result::TooLong);
            if (i == piece.size())
                break;
            if (piece[i] != '\r')
                return refuse(Result::BadLineEnd);  // a bare LF or a NUL
            m_head.push_back('\r');
            m_state = State::ExpectingLf;
            ++i;
            break;
        case State::ExpectingLf:
            if (piece[i] != '\n')
                return refuse(Result::BadLineEnd);  // a bare CR
            m_head.push_back('\n');
            m_state = State::LineStart;
            ++i;
            break;
        case State::LineStart:
            if (piece[i] == '\r') {
                m_state = State::ExpectingLastLf;
                ++i;
            } else {
                m_state = State::InLine;
            }
            break;
        case State::ExpectingLastLf:
            if (piece[i] != '\n')
                return refuse(Result::BadLineEnd);
            ++i;
            // The CR LF kept before the last CR LF ends the head, not a line
            // of it (an empty head after a skipped line kept none).
            if (!m_head.empty())
                m_head.resize(m_head.size() - 2);
            m_state = State::Done;
            consumed = i;
            m_taken += i;
            return Result::Complete;
        case State::Done:
        case State::Refused:
            break;
        }
    }
    consumed = i;
    m_taken += i;
    return Result::NeedMore;
}

}  // namespace Reqwell
