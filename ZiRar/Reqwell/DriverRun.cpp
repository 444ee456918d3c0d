/*
 * Launches one extension driver as a child process and turns the way its wait ended into a
 * DriverEnd. runDriver starts the command with its single argument and null input, then awaits
 * awaitProgramEnd with the exchange and the time limit. It calls end() on the driver whatever the
 * wait's outcome, and only then classifies it. An exit counts as an answer only with status 0 and
 * an existing output file. Otherwise, and when the driver cannot be started, an error text is
 * filled in for the caller.
 */
#include "DriverRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include "Mailbox.h"
#include "Process.h"
#include "ProcessGroup.h"
#include "ProgramWait.h"

namespace Reqwell {

namespace {

// An exit without the close signal still answers when it was a success
// that left its output; anything else is a failure the caller answers 500.
bool answeredByExit(const platform::ChildProcess& driver, const std::string& outputFile)
{
    // Without a known exit status the exit never counts as an answer. access with F_OK checks only
    // that the output file exists, not what it holds.
    const auto status = driver.exitStatus();
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 && ::access(outputFile.c_str(), F_OK) == 0;
}

std::string exitFailure(const DriverLaunch& launch, const platform::ChildProcess& driver)
{
    // A zero exit adds "or writing its output", since only the output file was missing; with no
    // status at all the text reads plain "ended".
    const auto status = driver.exitStatus();
    return "the extension driver \"" + launch.command + "\" " +
           (status ? platform::exitDescription(*status) : std::string("ended")) +
           " without signalling completion" +
           (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 ? " or writing its output" : "") +
           "; the request is answered 500";
}

}  // namespace

const char* driverEndName(DriverEnd end)
{
    // Gives the text for each DriverEnd; the final "?" covers only a value outside the named ones.
    switch (end) {
    case DriverEnd::Signalled:
        return "signalled";
    case DriverEnd::Exited:
        return "exited";
    case DriverEnd::TimeLimit:
        return "time limit";
    case DriverEnd::Cancelled:
        return "cancelled";
    case DriverEnd::NotStarted:
        return "not started";
    case DriverEnd::Failed:
        return "failed";
    }
    return "?";
}

asio::awaitable<DriverEnd> runDriver(const DriverLaunch& launch, std::string& error)
{
    platform::StartOptions options;
    options.nullInput = true;
    std::error_code ec;
    // ec is read only when start yields nothing, and its message goes into the error text.
    auto driver = platform::ChildProcess::start(launch.command, {launch.argument}, options, ec);
    if (!driver) {
        error = "the extension driver \"" + launch.command + "\" cannot be started (" + ec.message() +
                "); the request is answered 500";
        co_return DriverEnd::NotStarted;
    }
    const WaitEnd end =
        co_await awaitProgramEnd({*driver, launch.exchange, TimeLimit{launch.startTime, launch.maxTime}});
    // Called after every kind of wait, before the exit status is read below.
    driver->end();
    switch (end) {
    case WaitEnd::Signalled:
        co_return DriverEnd::Signalled;
    case WaitEnd::Exited:
        if (answeredByExit(*driver, launch.outputFile))
            co_return DriverEnd::Exited;
        error = exitFailure(launch, *driver);
        co_return DriverEnd::Failed;
    case WaitEnd::TimeLimit:
    case WaitEnd::Cancelled:
        break;
    }
    // Ended by force, the driver could not give up mailboxes of its own (the
    // CGI driver's, for its program).
    platform::reclaimAbandonedMailboxes();
    // Only TimeLimit and Cancelled reach this line; the other ends returned inside the switch.
    co_return end == WaitEnd::TimeLimit ? DriverEnd::TimeLimit : DriverEnd::Cancelled;
}

}  // namespace Reqwell
