#include "ProgramWait.h"

#include <unistd.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "Diagnostics.h"
#include "ExchangeWatch.h"
#include "Paths.h"
#include "ProcessGroup.h"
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

// Everything that may end the wait wakes it by cancelling its timer; the
// flags say which process ended. Shared with the handlers, which may run
// after the wait has moved on.
struct Wakeup {
    explicit Wakeup(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    bool programEnded = false;
    bool memberEnded = false;
    // The pidfds watched; a list, as a descriptor with a wait pending stays where it is.
    std::list<asio::posix::stream_descriptor> ends;

    void wake() { timer.cancel(); }
};

// Wakes the wait when the process of pidfd (a copy is taken) has ended.
void watchEnd(const std::shared_ptr<Wakeup>& wakeup, int pidfd, bool Wakeup::*flag)
{
    asio::posix::stream_descriptor& end = wakeup->ends.emplace_back(wakeup->timer.get_executor(), platform::duplicateFd(pidfd));
    end.async_wait(asio::posix::stream_descriptor::wait_read,
                   [weak = std::weak_ptr<Wakeup>(wakeup), flag](std::error_code ec) {
                       auto alive = weak.lock();
                       if (ec || !alive)
                           return;
                       alive.get()->*flag = true;
                       alive->wake();
                   });
}

// Once the program has ended: true when nobody of its group is left; else
// every member still living wakes the wait when it ends, and then this is
// asked again (a member may have started others meanwhile).
bool nobodyLeft(platform::ChildProcess& program, const std::shared_ptr<Wakeup>& wakeup)
{
    // Its own group empties with it in the usual case, which one signal tells.
    if (program.exitedLeavingNothing() && program.group() != ::getpgrp())
        return true;
    const std::vector<platform::UniqueFd> members = platform::livingGroupMembers(program.group());
    wakeup->ends.clear();  // what they waited for has ended, or is watched again below
    for (const platform::UniqueFd& member : members)
        watchEnd(wakeup, member.get(), &Wakeup::memberEnded);
    return members.empty();
}

bool isCancelled(const asio::cancellation_state& state)
{
    return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

Clock::duration TimeLimit::left() const
{
    const auto elapsed = std::chrono::system_clock::now() - startTime;
    const auto distance = elapsed < elapsed.zero() ? -elapsed : elapsed;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(maxTime) - distance);
}

asio::awaitable<WaitEnd> awaitProgramEnd(ProgramWatch watch)
{
    const auto executor = co_await asio::this_coro::executor;
    auto wakeup = std::make_shared<Wakeup>(executor);
    ExchangeWatch::Subscription subscription;
    if (watch.exchange) {
        auto& exchangeWatch = asio::use_service<ExchangeWatch>(asio::query(executor, asio::execution::context));
        const std::string& closeBox = watch.exchange->closeMailbox().path();
        const std::string& closeMarker = watch.exchange->closeMarker();
        std::error_code ec;
        subscription = exchangeWatch.subscribe(
            executor,
            {{platform::folderPart(closeBox), nameOf(closeBox)},
             {platform::folderPart(closeMarker), nameOf(closeMarker)}},
            [weak = std::weak_ptr<Wakeup>(wakeup)] {
                if (auto alive = weak.lock())
                    alive->wake();
            },
            ec);
        if (!subscription.active())
            platform::reportOnce("nimbra", "the exchange folders cannot be watched (" + ec.message() +
                                               "); close signals are looked for every " +
                                               std::to_string(kFallbackInterval.count()) + " ms instead");
    }
    watchEnd(wakeup, watch.program.pidfd(), &Wakeup::programEnded);
    const bool polling = watch.exchange && !subscription.active();

    for (;;) {
        if (watch.exchange && watch.exchange->closeSignalled())
            co_return WaitEnd::Signalled;
        const Clock::duration left = watch.limit ? watch.limit->left() : Clock::duration::max();
        if (left <= Clock::duration::zero())
            co_return WaitEnd::TimeLimit;
        if (wakeup->programEnded || wakeup->memberEnded) {
            wakeup->programEnded = wakeup->memberEnded = false;
            // Nobody can signal any more once the program and all it started are gone.
            if (nobodyLeft(watch.program, wakeup))
                co_return WaitEnd::Exited;
        }
        if (isCancelled(co_await asio::this_coro::cancellation_state))
            co_return WaitEnd::Cancelled;
        if (polling)
            wakeup->timer.expires_after(std::min<Clock::duration>(left, kFallbackInterval));
        else if (watch.limit)
            wakeup->timer.expires_after(left);
        else
            wakeup->timer.expires_at(Clock::time_point::max());
        co_await wakeup->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
}

}  // namespace Reqwell
