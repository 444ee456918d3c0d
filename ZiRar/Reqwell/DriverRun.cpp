#include "DriverRun.h"

#include <unistd.h>

#include <algorithm>
#include <memory>

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "Diagnostics.h"
#include "ExchangeWatch.h"
#include "Paths.h"
#include "Process.h"
#include "UniqueFd.h"

namespace Reqwell {

namespace {

using Clock = std::chrono::steady_clock;

// Without an inotify instance the wait looks again at this interval rather
// than refusing the request.
constexpr auto kFallbackInterval = std::chrono::milliseconds(100);

std::string nameOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// What is left of the time limit; zero or less when it is reached. The
// distance to StartTime counts either way, as a clock set back must not
// stretch the limit.
Clock::duration timeLeft(const DriverLaunch& launch)
{
    const auto elapsed = std::chrono::system_clock::now() - launch.startTime;
    const auto distance = elapsed < elapsed.zero() ? -elapsed : elapsed;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(launch.maxTime) - distance);
}

// Mailbox writes and marker files wake the wait by cancelling its timer.
struct Wakeup {
    explicit Wakeup(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
};

bool isCancelled(const asio::cancellation_state& state)
{
    return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

const char* driverEndName(DriverEnd end)
{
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
    }
    return "?";
}

asio::awaitable<DriverEnd> runDriver(const DriverLaunch& launch, std::string& error)
{
    const auto executor = co_await asio::this_coro::executor;
    platform::StartOptions options;
    options.nullInput = true;
    std::error_code ec;
    auto driver = platform::ChildProcess::start(launch.command, {launch.argument}, options, ec);
    if (!driver) {
        error = "the extension driver \"" + launch.command + "\" cannot be started (" + ec.message() +
                "); the request is answered 500";
        co_return DriverEnd::NotStarted;
    }

    auto wakeup = std::make_shared<Wakeup>(executor);
    auto& watch = asio::use_service<ExchangeWatch>(asio::query(executor, asio::execution::context));
    const std::string& closeBox = launch.exchange->closeMailbox().path();
    const std::string& closeMarker = launch.exchange->closeMarker();
    const ExchangeWatch::Subscription subscription = watch.subscribe(
        executor, {{platform::folderPart(closeBox), nameOf(closeBox)}, {platform::folderPart(closeMarker), nameOf(closeMarker)}},
        [weak = std::weak_ptr<Wakeup>(wakeup)] {
            if (auto alive = weak.lock())
                alive->timer.cancel();
        },
        ec);
    if (!subscription.active())
        platform::reportOnce("nimbra", "the exchange folders of the extension drivers cannot be watched (" +
                                           ec.message() + "); their signals are looked for every " +
                                           std::to_string(kFallbackInterval.count()) + " ms instead");
    asio::posix::stream_descriptor driverExit(executor, platform::duplicateFd(driver->pidfd()));
    bool exited = false;

    DriverEnd end = DriverEnd::TimeLimit;
    for (;;) {
        if (launch.exchange->closeSignalled()) {
            end = DriverEnd::Signalled;
            break;
        }
        const Clock::duration left = timeLeft(launch);
        if (left <= Clock::duration::zero()) {
            end = DriverEnd::TimeLimit;
            break;
        }
        // Nobody can signal any more once the driver and all it started are gone.
        if (exited && driver->exitedLeavingNothing()) {
            end = DriverEnd::Exited;
            break;
        }
        if (isCancelled(co_await asio::this_coro::cancellation_state)) {
            end = DriverEnd::Cancelled;
            break;
        }
        wakeup->timer.expires_after(subscription.active() ? left : std::min<Clock::duration>(left, kFallbackInterval));
        if (exited) {
            co_await wakeup->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
            continue;
        }
        auto [order, timerError, exitError] =
            co_await asio::experimental::make_parallel_group(
                wakeup->timer.async_wait(asio::experimental::deferred),
                driverExit.async_wait(asio::posix::stream_descriptor::wait_read, asio::experimental::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        exited = order[0] == 1 && !exitError;
    }
    driver->end();
    co_return end;
}

}  // namespace Reqwell
