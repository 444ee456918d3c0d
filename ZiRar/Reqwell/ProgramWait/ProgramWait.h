#pragma once
// Waiting for a started program as an awaited event of the caller's loop,
// never by blocking it: for its close signal (the close mailbox's word or the
// close marker), for the moment nobody is left who could still send it (the
// program has ended and so has every other member of its process group), for
// the time limit, or until the awaiting coroutine is cancelled. The program
// is left as it is: the caller ends it, after looking at how it ended.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include <asio/awaitable.hpp>

#include "ExchangeHost.h"
#include "Process.h"

namespace Reqwell {

enum class WaitEnd {
    Signalled,  // the close mailbox or the close marker
    Exited,     // the program ended and nothing of its group is left to signal
    TimeLimit,  // maxTime seconds after startTime
    Cancelled,  // the awaiting coroutine was cancelled (the client went away)
};

// maxTime seconds counted from startTime, which lies before the wait (the
// request's arrival); a clock set back meanwhile does not stretch it.
struct TimeLimit {
    std::chrono::system_clock::time_point startTime;
    int32_t maxTime = 0;

    std::chrono::steady_clock::duration left() const;
};

struct ProgramWatch {
    platform::ChildProcess& program;
    // The exchange whose close signal ends the wait; none: only the end of
    // everyone does.
    const JointText::ExchangeHost* exchange = nullptr;
    std::optional<TimeLimit> limit;  // none: no time limit of the waiter's own
};

asio::awaitable<WaitEnd> awaitProgramEnd(ProgramWatch watch);

}  // namespace Reqwell
