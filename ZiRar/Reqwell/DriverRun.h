#pragma once
// Running one extension driver and waiting for it, as an awaited event of
// the connection's loop: the driver is started without a shell, with its
// input from /dev/null, in a process group of its own and with the small
// environment; the wait ends on the close mailbox's "close", on the close
// marker file, at the time limit counted from the request's start, when the
// driver and everything of its group have ended, or when the awaiting
// coroutine is cancelled (ProgramWait.h). Whichever it is, the driver's whole
// group is ended before the result is returned.
#include <chrono>
#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "ExchangeHost.h"

namespace Reqwell {

enum class DriverEnd {
    Signalled,   // the close mailbox or the close marker
    Exited,      // the driver ended with status 0 after writing its output, nothing of its group left
    TimeLimit,   // MaxTime seconds after StartTime
    Cancelled,   // the connection went away (peer close, deadline, stop)
    NotStarted,  // the command could not be started; see the error text
    Failed,      // it ended without signalling and without an answer; see the error text
};

const char* driverEndName(DriverEnd end);

struct DriverLaunch {
    std::string command;   // the registration's Command: a whole path, or words
    std::string argument;  // the exchange's one argument
    const JointText::ExchangeHost* exchange = nullptr;  // its close mailbox and marker end the wait
    std::string outputFile;  // where the driver writes its answer
    std::chrono::system_clock::time_point startTime;
    int32_t maxTime = 0;  // seconds from startTime
};

// error describes a NotStarted or a Failed; it names the cause and the
// consequence (an answer of 500). The caller reports it.
asio::awaitable<DriverEnd> runDriver(const DriverLaunch& launch, std::string& error);

}  // namespace Reqwell
