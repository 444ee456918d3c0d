#pragma once
// What one Interpret call tells its caller: feed more bytes, the request is
// complete, or refuse it with the status to answer.
#include <string_view>

namespace Reqwell {

enum class InterpretState {
    NeedMore,  // the head, or a POST's body, has not fully arrived
    Complete,  // the record is filled and every byte of the request is stored
    Refused,   // answer `status` and close; later calls repeat the refusal
};

struct InterpretOutcome {
    InterpretState state = InterpretState::NeedMore;
    // Refused: 400 (malformed head or body framing), 403 (path leaves the
    // root), 413 (the body would not fit on disk), 500, or 501 (a transfer
    // coding other than chunked)
    int status = 0;
    std::string_view reason{};  // Refused: the cause, for the description on standard error

    bool operator==(const InterpretOutcome&) const = default;
};

}  // namespace Reqwell
