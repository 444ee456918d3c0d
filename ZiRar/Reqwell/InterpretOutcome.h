#pragma once
// What one Interpret call tells its caller: feed more bytes, the request is
// complete, or refuse it with the status to answer; and how many bytes of
// the arrival were the request's.
#include <cstddef>
#include <string_view>

namespace Reqwell {

enum class InterpretState {
    NeedMore,  // the head, or the body it announces, has not fully arrived
    Complete,  // the record is filled and every byte of the request is stored
    Refused,   // answer `status` and close; later calls repeat the refusal
};

// A request ends where its framing says: after its head, its Content-Length
// bytes, or its chunked body's last chunk and trailer. What the same arrival
// holds past that point is not the request's (a client may send its next
// request, or the CR LF that old clients add after a body, right behind it):
// the interpreter neither stores it nor hands it to a program, and the
// connection decides what becomes of it.
struct InterpretOutcome {
    InterpretState state = InterpretState::NeedMore;
    // Refused: 400 (malformed head or body framing), 403 (path leaves the
    // root), 413 (the body would not fit on disk), 500, or 501 (a transfer
    // coding other than chunked)
    int status = 0;
    std::string_view reason{};  // Refused: the cause, for the description on standard error
    // How many bytes of this arrival belong to the request: all of them while
    // NeedMore; up to the request's end with the call that completes it; none
    // once it was complete before the call. Meaningless once Refused (the
    // connection closes).
    std::size_t consumed = 0;

    bool operator==(const InterpretOutcome&) const = default;
};

}  // namespace Reqwell
