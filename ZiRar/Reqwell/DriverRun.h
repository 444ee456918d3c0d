#pragma once
// Running one extension driver and waiting for it, as an awaited event of
// the connection's loop: the driver is started without a shell, with its
// input from /dev/null, in a process group of its own and with the small
// environment; the wait ends on the close mailbox's "close", on the close
// marker file, at the time limit counted from the request's start, when the
// driver has exited leaving nothing behind in its group, or when the
// awaiting coroutine is cancelled. Whichever it is, the driver's whole group
// is ended before the result is returned.
#include <chrono>
#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "ExchangeHost.h"

namespace Reqwell {

enum class DriverEnd {
    Signalled,   // the close mailbox or the close marker
    Exited,      // the driver ended and nothing of its group was left to signal
    TimeLimit,   // MaxTime seconds after StartTime
    Cancelled,   // the connection went away (peer close, deadline, stop)
    NotStarted,  // the command could not be started; see the error text
};

const char* driverEndName(DriverEnd end);

struct DriverLaunch {
    std::string command;   // the registration's Command: a whole path, or words
    std::string argument;  // the exchange's one argument
    const JointText::ExchangeHost* exchange = nullptr;  // its close mailbox and marker end the wait
    std::chrono::system_clock::time_point startTime;
    int32_t maxTime = 0;  // seconds from startTime
};

// error describes a NotStarted; it names the cause and the consequence. The
// caller reports it.
asio::awaitable<DriverEnd> runDriver(const DriverLaunch& launch, std::string& error);

}  // namespace Reqwell
