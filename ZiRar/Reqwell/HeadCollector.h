#pragma once
// Finds the end of a request head (its first CR LF CR LF) in bytes that arrive
// in pieces of any size, and keeps the head, never more than kMaxHeadBytes.
// It refuses a head that holds a NUL, or a CR or LF outside a CR LF pair, as
// soon as it sees one: such bytes could forge lines of the information text
// that extension drivers read. One empty line before the request line is
// skipped, as HTTP asks of a server (some clients end a body with an extra
// CR LF). Never sees a socket or a file.
#include <cstddef>
#include <string>
#include <string_view>

namespace Reqwell {

inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;

class HeadCollector {
public:
    enum class Result { NeedMore, Complete, BadLineEnd, TooLong };

    // Consumes piece up to and including the end of the head. consumed tells
    // how many of its bytes that took; the rest is body. Once Complete or
    // refused, further calls consume nothing and repeat the result.
    Result feed(std::string_view piece, std::size_t& consumed);

    // The head without its CR LF CR LF; whole once feed returned Complete.
    std::string_view head() const { return m_head; }
    // Where the body starts in the request's byte stream: every byte the
    // head took, a skipped empty line included.
    std::size_t bodyOffset() const { return m_taken; }

private:
    enum class State {
        BeforeHead,     // nothing yet: a CR here begins an empty line to skip
        ExpectingSkippedLf,  // after that CR: only LF may follow
        InLine,         // inside a line of the head
        ExpectingLf,    // after a CR: only LF may follow
        LineStart,      // after CR LF: a CR here begins the end of the head
        ExpectingLastLf,  // after CR LF CR: only LF may follow
        Done,
        Refused,
    };
    Result refuse(Result why);
    std::size_t takeLineText(std::string_view piece, std::size_t from);

    State m_state = State::BeforeHead;
    Result m_refusal = Result::NeedMore;
    std::string m_head;
    std::size_t m_taken = 0;
};

}  // namespace Reqwell
