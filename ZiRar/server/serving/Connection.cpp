#include "Connection.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <span>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "ClsHttp.h"
#include "Diagnostics.h"
#include "SlotEviction.h"
#include "SocketIo.h"

namespace nimbra {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kAwait = asio::experimental::as_tuple(asio::use_awaitable);
// Arrivals taken at once before the connection waits its turn like any other.
constexpr int kReadsAtOnce = 4;

// Where a connection stands when it has to wait.
enum class Stage { Reading, Responding, Sending, Closing };

// One connection's request and its answer, carried from the attempt at once
// to the coroutine that waits.
struct ServedRequest {
    Stage stage = Stage::Reading;
    Clock::time_point start = Clock::now();
    std::optional<ClsHttp> handler;
    // From the moment it waits on its loop until its head is there; declared
    // after the handler it looks at, so it goes first.
    std::optional<HeadWait> headWait;
    Response response;
    uint64_t sent = 0;  // bytes of the head and then the body that went out
    std::shared_ptr<ConnectionState> state;  // once it waits on its loop
    // What arrived behind the request. One request is answered per
    // connection, so it goes with the connection, read by nobody; a
    // connection that stays open for more would start its next request
    // with it.
    std::string following;

    ~ServedRequest() { release(); }
    // Tells the handler what went out, then releases it (its diary line).
    void release()
    {
        headWait.reset();
        if (!handler)
            return;
        handler->noteEnd(response.head.size(), sent, state && state->timedOut);
        handler.reset();
    }
};

Clock::duration allowance(const ServerSettings& settings)
{
    // The time allowance plus the 5 seconds the sweep always granted.
    const double seconds = std::max(settings.MaxTime, 0.0) + 5.0;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void armDeadline(const std::shared_ptr<ConnectionState>& state, Clock::time_point at)
{
    state->deadline.expires_at(at);
    state->deadline.async_wait([weak = std::weak_ptr<ConnectionState>(state)](std::error_code ec) {
        if (ec)
            return;  // re-armed or finished
        if (auto alive = weak.lock()) {
            alive->timedOut = true;
            alive->cut();
        }
    });
}

// Sends the head, then the pieces the body's filter hands over.
asio::awaitable<bool> sendFiltered(std::shared_ptr<ConnectionState> state, ServedRequest& request,
                                   const ServingContext& context)
{
    Response& response = request.response;
    auto [ec, written] = co_await asio::async_write(state->socket, asio::buffer(response.head), kAwait);
    request.sent = written;
    if (ec)
        co_return false;
    context.counters.lastSendBytes.store(written, std::memory_order_relaxed);
    const auto idleLimit = allowance(*context.settings);
    uint64_t sent = 0;
    for (std::span<const uint8_t> piece;;) {
        switch (response.filter->next(piece)) {
        case BodyFilter::Step::End:
            co_return true;
        case BodyFilter::Step::Failed:
            co_return false;
        case BodyFilter::Step::Piece:
            break;
        }
        auto [error, count] =
            co_await asio::async_write(state->socket, asio::buffer(piece.data(), piece.size()), kAwait);
        request.sent += count;
        if (error)
            co_return false;
        sent += count;
        context.counters.lastSendBytes.store(sent, std::memory_order_relaxed);
        armDeadline(state, Clock::now() + idleLimit);
    }
}

asio::awaitable<bool> sendRest(std::shared_ptr<ConnectionState> state, ServedRequest& request,
                               const ServingContext& context)
{
    if (request.response.filter)
        co_return co_await sendFiltered(state, request, context);
    const int fd = state->socket.native_handle();
    const auto idleLimit = allowance(*context.settings);
    for (;;) {
        const uint64_t before = request.sent;
        const Progress progress = pushResponse(fd, request.response, request.sent, context.counters);
        if (progress != Progress::Blocked)
            co_return progress == Progress::Done;
        if (request.sent != before)
            armDeadline(state, Clock::now() + idleLimit);
        auto [ec] = co_await state->socket.async_wait(tcp::socket::wait_write, kAwait);
        if (ec)
            co_return false;
    }
}

// Closing with unread bytes in the receive queue makes the kernel reset the
// connection, which can destroy the answer still on its way; so such a
// connection is half-closed and drained first.
asio::awaitable<void> closeGracefully(std::shared_ptr<ConnectionState> state)
{
    std::error_code ec;
    state->socket.shutdown(tcp::socket::shutdown_send, ec);
    if (state->socket.available(ec) > 0 && !ec) {
        armDeadline(state, Clock::now() + std::chrono::seconds(5));
        for (;;) {
            auto [waitError] = co_await state->socket.async_wait(tcp::socket::wait_read, kAwait);
            if (waitError)
                break;
            if (!drainedAndOpen(state->socket.native_handle()))
                break;
        }
    }
    state->deadline.cancel();
    state->socket.close(ec);
}

std::string describe(const std::exception& e)
{
    return *e.what() ? e.what() : "an exception without a description";
}

// No exception crosses the loop: the handler's failure is answered 500.
asio::awaitable<Response> respondSafely(ClsHttp& handler)
{
    std::optional<Response> response;
    std::string failure;
    try {
        response = co_await handler.respond();
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (!response)
        response = handler.internalError(failure);
    co_return std::move(*response);
}

std::optional<Response> respondAtOnceSafely(ClsHttp& handler)
{
    try {
        return handler.respondAtOnce();
    } catch (const std::exception& e) {
        return handler.internalError(describe(e));
    }
}

// Ends when the client hangs up (or the wait is cancelled). Bytes beyond the
// one request are read and dropped: they would never be answered.
asio::awaitable<void> waitForHangUp(std::shared_ptr<ConnectionState> state)
{
    std::array<char, 512> sink;
    for (;;) {
        auto [ec, n] = co_await state->socket.async_read_some(asio::buffer(sink), kAwait);
        if (ec)
            co_return;
    }
}

// A driver may run until its time limit; a client that hangs up meanwhile
// (as with nginx, an end of stream counts as hanging up) cancels it, so the
// driver's processes end now instead of working for nobody.
asio::awaitable<Response> respondWatchingPeer(std::shared_ptr<ConnectionState> state, ClsHttp& handler)
{
    using namespace asio::experimental::awaitable_operators;
    // Named rather than temporaries inside the co_await (GCC 12 destroys
    // some of those twice).
    auto answer = respondSafely(handler);
    auto hangUp = waitForHangUp(state);
    auto first = co_await (std::move(answer) || std::move(hangUp));
    if (first.index() == 0)
        co_return std::get<0>(std::move(first));
    co_return Response{};
}

// Once the answer is sent (or could not be): the request counts as answered
// and its handler is released, leaving its diary line, before the close.
void finishRequest(ServedRequest& request, const ServingContext& context)
{
    context.counters.requestsAnswered.fetch_add(1, std::memory_order_relaxed);
    request.release();
    request.stage = Stage::Closing;
}

// Everything that can be done without waiting. Done: the connection may be
// closed (answered, or the peer went away); Blocked: it must wait at
// request.stage.
Progress attemptAtOnce(int fd, ServedRequest& request, const ServingContext& context)
{
    const Progress read = readArrivals(fd, *request.handler, kReadsAtOnce, request.following);
    if (read == Progress::More)
        return Progress::Blocked;  // joining the loop reports the bytes still there
    if (read != Progress::Done)
        return read;
    request.stage = Stage::Responding;
    std::optional<Response> response = respondAtOnceSafely(*request.handler);
    if (!response)
        return Progress::Blocked;
    request.response = std::move(*response);
    request.stage = Stage::Sending;
    if (request.response.filter)
        return Progress::Blocked;
    const Progress sent = pushResponse(fd, request.response, request.sent, context.counters);
    if (sent == Progress::Blocked)
        return sent;
    finishRequest(request, context);
    if (sent == Progress::Failed)
        return Progress::Failed;
    int unread = 0;
    return ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0 ? Progress::Blocked : Progress::Done;
}

// The rest of a connection that had to wait, from request->stage on. read:
// what the last attempt to read found (Blocked: wait for the socket; More:
// bytes may be waiting already).
asio::awaitable<void> carryOn(std::shared_ptr<ConnectionState> state, std::unique_ptr<ServedRequest> request,
                              const ServingContext& context, Progress read = Progress::Blocked)
{
    const int fd = state->socket.native_handle();
    if (request->stage == Stage::Reading) {
        armDeadline(state, request->start + allowance(*context.settings));
        while (read != Progress::Done) {
            // Deadline or stop, or the peer closed: the handler is released on the way out.
            if (read == Progress::More) {
                co_await asio::post(state->socket.get_executor(), asio::use_awaitable);
            } else {
                auto [ec] = co_await state->socket.async_wait(tcp::socket::wait_read, kAwait);
                if (ec)
                    co_return;
            }
            if (!state->socket.is_open())
                co_return;
            read = readArrivals(fd, *request->handler, kReadsAtOnce, request->following);
            request->headWait->update();
            if (read == Progress::Failed)
                co_return;
            // An upload of gigabytes takes longer than any allowance: its
            // time counts from its last arrival, as a long answer's does.
            if (request->handler->streamsUpload())
                armDeadline(state, Clock::now() + allowance(*context.settings));
        }
        request->headWait.reset();
        request->stage = Stage::Responding;
    }
    if (request->stage == Stage::Responding) {
        armDeadline(state, request->start + allowance(*context.settings));
        if (request->handler->request().IsPRG)
            request->response = co_await respondWatchingPeer(state, *request->handler);
        else
            request->response = co_await respondSafely(*request->handler);
        if (request->response.head.empty()) {
            // The client hung up while the answer was being made.
            request->release();
            state->cut();
            co_return;
        }
        request->stage = Stage::Sending;
    }
    if (request->stage == Stage::Sending) {
        armDeadline(state, Clock::now() + allowance(*context.settings));
        const bool sent = co_await sendRest(state, *request, context);
        finishRequest(*request, context);
        if (!sent) {
            state->cut();
            co_return;
        }
    }
    co_await closeGracefully(state);
}

// Runs work as the connection's coroutine on io, cut by a stop.
void spawnOnLoop(const std::shared_ptr<ConnectionState>& state, asio::awaitable<void> work, asio::io_context& io,
                 WaitingConnections& waiting)
{
    waiting.add(state);
    ConnectionState* key = state.get();
    asio::co_spawn(io, std::move(work),
                   asio::bind_cancellation_slot(state->cancel.slot(), [&waiting, key](std::exception_ptr failure) {
                       waiting.remove(key);
                       if (failure) {
                           try {
                               std::rethrow_exception(failure);
                           } catch (const std::exception& e) {
                               platform::report("nimbra", "a connection failed: " + describe(e));
                           }
                       }
                   }));
}

void waitOnLoop(std::unique_ptr<ServedRequest> request, AcceptedConnection& accepted, asio::io_context& io,
                WaitingConnections& waiting, const ServingContext& context)
{
    auto state = std::make_shared<ConnectionState>(io, accepted);
    if (!state->socket.is_open())
        return;  // it could not join the loop; the handler is released and the socket closed
    request->state = state;
    if (request->stage == Stage::Reading)
        request->headWait.emplace(state, *request->handler, context.slots);
    spawnOnLoop(state, carryOn(state, std::move(request), context), io, waiting);
}

// A newcomer that found every slot taken, once it has its slot.
asio::awaitable<void> serveNewcomer(std::shared_ptr<ConnectionState> state, std::shared_ptr<SlotGrant> grant,
                                    std::string peer, const ServingContext& context)
{
    const Clock::time_point start = Clock::now();
    armDeadline(state, start + allowance(*context.settings));
    const std::optional<int> slot = co_await awaitGrantedSlot(state, grant, context.slots);
    if (!slot)
        co_return;
    auto request = std::make_unique<ServedRequest>();
    request->start = start;
    request->state = state;
    request->handler.emplace(context.host, context.settings, context.slots, *slot, std::move(peer),
                             context.tmpPath);
    request->headWait.emplace(state, *request->handler, context.slots);
    co_await carryOn(state, std::move(request), context, Progress::More);
}

// Every slot is taken: the connection that has waited longest for its head
// makes room, and this one is served in its slot. When every slot holds a
// whole request, the newcomer is closed at once.
void admitNewcomer(AcceptedConnection& accepted, asio::io_context& io, WaitingConnections& waiting,
                   const ServingContext& context)
{
    std::shared_ptr<SlotGrant> grant = evictForNewcomer(context.slots, io);
    if (!grant) {
        accepted.fd.reset();
        return;
    }
    std::string peer = std::move(accepted.peer);
    auto state = std::make_shared<ConnectionState>(io, accepted);
    if (!state->socket.is_open()) {
        giveUpSlot(*grant, context.slots);
        return;
    }
    spawnOnLoop(state, serveNewcomer(state, grant, std::move(peer), context), io, waiting);
}

}  // namespace

ConnectionState::ConnectionState(asio::io_context& io, AcceptedConnection& accepted)
    : socket(io), deadline(io)
{
    std::error_code ec;
    socket.assign(accepted.v6 ? tcp::v6() : tcp::v4(), accepted.fd.get(), ec);
    if (ec) {
        platform::report("nimbra", "a connection cannot wait for its client (" + ec.message() + "); it is closed");
        accepted.fd.reset();
        return;
    }
    (void)accepted.fd.release();  // the socket closes it from now on
}

void ConnectionState::cut()
{
    cancel.emit(asio::cancellation_type::terminal);
    std::error_code ec;
    socket.close(ec);
    deadline.cancel();
}

void WaitingConnections::add(const std::shared_ptr<ConnectionState>& state)
{
    m_states.emplace(state.get(), state);
}

void WaitingConnections::remove(ConnectionState* state)
{
    m_states.erase(state);
}

void WaitingConnections::cutAll()
{
    for (auto& [pointer, weak] : m_states)
        if (auto state = weak.lock())
            state->cut();
}

void serveConnection(AcceptedConnection accepted, asio::io_context& io, WaitingConnections& waiting,
                     const ServingContext& context)
{
    auto slot = context.slots.acquire();
    if (!slot) {
        admitNewcomer(accepted, io, waiting, context);
        return;
    }
    auto request = std::make_unique<ServedRequest>();
    request->handler.emplace(context.host, context.settings, context.slots, *slot, std::move(accepted.peer),
                              context.tmpPath);
    const Progress progress = attemptAtOnce(accepted.fd.get(), *request, context);
    if (progress == Progress::Blocked) {
        waitOnLoop(std::move(request), accepted, io, waiting, context);
        return;
    }
    // Answered, or the peer went away: the handler goes first (its diary line), then the socket.
    request.reset();
    accepted.fd.reset();
}

}  // namespace nimbra
