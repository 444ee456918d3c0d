#include "Connection.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "ClsHttp.h"
#include "Diagnostics.h"
#include "Reuse.h"
#include "SlotEviction.h"
#include "SocketIo.h"
#include "TlsSocket.h"

namespace nimbra {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kAwait = asio::experimental::as_tuple(asio::use_awaitable);
// Arrivals taken at once before the connection waits its turn like any other.
constexpr int kReadsAtOnce = 4;
// What a client may send ahead while a program answers its request: kept for
// its next request; what comes beyond waits on the wire.
constexpr size_t kAheadBytes = 64 * 1024;
// What a kept connection receives of its next request at first; the rest of
// a longer head is read as any request's.
constexpr size_t kFirstArrivalBytes = 4 * 1024;

// Where a connection stands when it has to wait. Handshaking: a connection
// of the HTTPS port before its first request.
enum class Stage { Handshaking, Reading, Responding, Sending, Closing };

// One request and its answer, carried from the attempt at once to the
// coroutine that waits.
struct ServedRequest {
    Stage stage = Stage::Reading;
    Clock::time_point start = Clock::now();
    std::optional<ClsHttp> handler;
    // From the moment it waits on its loop until its head is there; declared
    // after the handler it looks at, so it goes first.
    std::optional<HeadWait> headWait;
    Response response;
    uint64_t sent = 0;  // bytes of the head and then the body that went out
    bool keep = false;  // the connection carries another request after this one
    std::shared_ptr<ConnectionState> state;  // once it waits on its loop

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

// A connection beyond its current request: its slot while no handler holds
// it (between two requests), the bytes its client sent ahead, the requests
// it carried.
struct Conversation {
    Conversation(const ServingContext& context, int slot, std::string peer, int fd, bool overTls)
        : context(context),
          slot(slot),
          peer(std::move(peer)),
          fd(fd),
          plain(fd),
          // The SSL takes its own reference to the context, so a daily check
          // that swaps it later leaves this connection's as it was.
          tls(overTls ? std::make_unique<TlsSocket>(context.tls.load().get(), fd) : nullptr),
          stream(streamOf()),
          interpreter(std::make_shared<Reqwell::Server>(context.host.RegObj))
    {
    }
    Conversation(Conversation&& other) noexcept
        : context(other.context),
          slot(other.slot),
          peer(std::move(other.peer)),
          fd(other.fd),
          plain(other.plain),
          tls(std::move(other.tls)),
          stream(streamOf()),
          interpreter(std::move(other.interpreter)),
          spare(std::move(other.spare)),
          answered(other.answered),
          following(std::move(other.following)),
          firstArrival(std::move(other.firstArrival)),
          holdsSlot(std::exchange(other.holdsSlot, false)),
          noDelay(other.noDelay)
    {
    }
    ~Conversation()
    {
        if (holdsSlot)
            context.slots.release(slot);
    }

    // A handler for the connection's next request, on its slot.
    std::unique_ptr<ServedRequest> nextRequest()
    {
        std::unique_ptr<ServedRequest> request = spare ? std::move(spare) : std::make_unique<ServedRequest>();
        request->start = Clock::now();
        request->handler.emplace(context.host, context.settings, context.slots, slot, peer, context.tmpPath,
                                 interpreter, tls != nullptr);
        holdsSlot = false;
        if (tls && answered == 0)
            request->stage = Stage::Handshaking;
        return request;
    }

    // Ends a request as destroying it would (its handler's release first),
    // and keeps its room for the next one: a request's objects are larger
    // than what the allocator keeps at hand, so each new one cost a search
    // of its free lists.
    void retire(std::unique_ptr<ServedRequest> request)
    {
        static_assert(std::is_nothrow_default_constructible_v<ServedRequest>);
        if (!request)
            return;
        std::destroy_at(request.get());
        std::construct_at(request.get());
        spare = std::move(request);
    }

    ByteStream& streamOf()
    {
        if (tls)
            return *tls;
        return plain;
    }

    const ServingContext& context;
    int slot;
    std::string peer;
    int fd;
    PlainSocket plain;
    std::unique_ptr<TlsSocket> tls;  // on a connection of the HTTPS port
    ByteStream& stream;              // the one of the two the connection speaks through
    // Every request's interpreter, started over as each handler is released.
    std::shared_ptr<Reqwell::Server> interpreter;
    std::unique_ptr<ServedRequest> spare;  // a retired request's room
    int answered = 0;
    // What arrived behind the last request: the start of the next one.
    std::string following;
    std::unique_ptr<char[]> firstArrival;  // where a kept plain connection receives its next request
    bool holdsSlot = false;
    bool noDelay = false;
};

Clock::duration seconds(double count)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(count));
}

Clock::duration allowance(const ServerSettings& settings)
{
    // The time allowance plus the 5 seconds the sweep always granted.
    return seconds(std::max(settings.MaxTime, 0.0) + 5.0);
}

// The connection is cut at `at`. A deadline later than the one the timer
// waits for only moves extendedTo: a kept connection moves it with every
// request, and re-arming the timer each time would cost a cancelled wait
// and a new one.
void armDeadline(const std::shared_ptr<ConnectionState>& state, Clock::time_point at)
{
    state->extendedTo = at;
    if (state->timerAt && *state->timerAt <= at)
        return;
    state->timerAt = at;
    state->deadline.expires_at(at);
    state->deadline.async_wait([weak = std::weak_ptr<ConnectionState>(state)](std::error_code ec) {
        if (ec)
            return;  // re-armed or finished
        auto alive = weak.lock();
        if (!alive)
            return;
        alive->timerAt.reset();
        if (alive->extendedTo > Clock::now()) {
            armDeadline(alive, alive->extendedTo);  // moved on meanwhile
            return;
        }
        alive->timedOut = true;
        alive->cut();
    });
}

// Progress moves the deadline on without touching the timer: a body that
// goes out in many pieces costs one store per piece, and the timer, when it
// fires, finds the later time and waits again.
void extendDeadline(const std::shared_ptr<ConnectionState>& state, Clock::time_point at)
{
    state->extendedTo = std::max(state->extendedTo, at);
}

asio::awaitable<std::error_code> awaitReady(const std::shared_ptr<ConnectionState>& state, bool write)
{
    auto [ec] = co_await state->socket.async_wait(write ? tcp::socket::wait_write : tcp::socket::wait_read, kAwait);
    co_return ec;
}

// Decides, before a byte of the answer goes out, whether the connection
// carries another request, and gives the answer the head that says so. With
// persistent connections off nothing is looked at and nothing changes.
void decideReuse(ServedRequest& request, Conversation& conversation)
{
    const ServerSettings& settings = *conversation.context.settings;
    if (settings.KeepAlive != 1)
        return;
    const ClsHttp& handler = *request.handler;
    Response& response = request.response;
    const bool bodyFollows = response.filter || response.body.length > 0 || !response.body.bytes.empty();
    const persistence::RequestFacts facts{.keepAliveOn = true,
                                          .answeredBefore = conversation.answered,
                                          .maxRequests = settings.KeepAliveMax,
                                          .whole = handler.wholeRequest(),
                                          .version = handler.request().VerSion,
                                          .head = handler.head()};
    persistence::Reuse reuse = persistence::decide(facts, std::move(response.head), bodyFollows);
    response.head = std::move(reuse.head);
    request.keep = reuse.keep;
    if (request.keep && !conversation.noDelay) {
        // An answer's last segment must leave at once, not wait for the
        // acknowledgement of the one before it.
        conversation.noDelay = true;
        conversation.stream.push();
    }
}

// Sends the head, then the pieces the body's filter hands over.
asio::awaitable<bool> sendFiltered(std::shared_ptr<ConnectionState> state, ServedRequest& request,
                                   Conversation& conversation)
{
    Response& response = request.response;
    ServerCounters& counters = conversation.context.counters;
    const auto idleLimit = allowance(*conversation.context.settings);
    std::span<const uint8_t> piece;
    BodyFilter::Step step = BodyFilter::Step::Piece;
    uint64_t pieceSent = 0;
    // The head goes out alone, then each piece; the last one is pushed when
    // the connection stays open.
    for (bool headSent = false;;) {
        std::string_view bytes;
        if (!headSent) {
            bytes = std::string_view(response.head).substr(request.sent);
        } else {
            if (pieceSent == piece.size()) {
                step = response.filter->next(piece);
                pieceSent = 0;
                if (step == BodyFilter::Step::Failed)
                    co_return false;
                if (step == BodyFilter::Step::End)
                    co_return true;
                extendDeadline(state, Clock::now() + idleLimit);
            }
            bytes = std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()).substr(pieceSent);
        }
        const std::string_view parts[] = {bytes};
        size_t n = 0;
        const ByteStream::Step wrote = conversation.stream.write(parts, true, n);
        if (wrote == ByteStream::Step::Failed || wrote == ByteStream::Step::Closed)
            co_return false;
        request.sent += n;
        if (!headSent) {
            headSent = request.sent == response.head.size();
        } else {
            pieceSent += n;
            counters.lastSendBytes.store(request.sent - response.head.size(), std::memory_order_relaxed);
        }
        if (wrote == ByteStream::Step::Done)
            continue;
        if (co_await awaitReady(state, conversation.stream.wantsWrite()))
            co_return false;
    }
}

asio::awaitable<bool> sendRest(std::shared_ptr<ConnectionState> state, ServedRequest& request,
                               Conversation& conversation)
{
    if (request.response.filter) {
        const bool sent = co_await sendFiltered(state, request, conversation);
        if (sent && request.keep)
            conversation.stream.push();
        co_return sent;
    }
    const auto idleLimit = allowance(*conversation.context.settings);
    for (;;) {
        const uint64_t before = request.sent;
        const Progress progress = pushResponse(conversation.stream, request.response, request.sent,
                                               conversation.context.counters, request.keep);
        if (progress != Progress::Blocked)
            co_return progress == Progress::Done;
        if (request.sent != before)
            extendDeadline(state, Clock::now() + idleLimit);
        if (co_await awaitReady(state, conversation.stream.wantsWrite()))
            co_return false;
    }
}

// Closing with unread bytes in the receive queue makes the kernel reset the
// connection, which can destroy the answer still on its way; so such a
// connection is half-closed and drained first.
asio::awaitable<void> closeGracefully(std::shared_ptr<ConnectionState> state, Conversation& conversation)
{
    conversation.stream.end();
    std::error_code ec;
    state->socket.shutdown(tcp::socket::shutdown_send, ec);
    if (state->socket.available(ec) > 0 && !ec) {
        armDeadline(state, Clock::now() + std::chrono::seconds(5));
        for (;;) {
            if (co_await awaitReady(state, false))
                break;
            if (!drainedAndOpen(conversation.stream))
                break;
        }
    }
    state->stopDeadline();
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

// Ends when the client hangs up (or the wait is cancelled). What it sends
// meanwhile is kept for its next request, up to a bound; beyond it the
// bytes wait on the wire, and a hang-up is no longer seen before the answer.
asio::awaitable<void> waitForHangUp(std::shared_ptr<ConnectionState> state, Conversation& conversation)
{
    for (;;) {
        switch (keepArrivals(conversation.stream, conversation.following, kAheadBytes)) {
        case Progress::Failed:
            co_return;
        case Progress::Done: {
            asio::steady_timer never(state->socket.get_executor(), Clock::time_point::max());
            co_await never.async_wait(kAwait);
            co_return;
        }
        default:
            break;
        }
        if (co_await awaitReady(state, false))
            co_return;
    }
}

// A driver may run until its time limit; a client that hangs up meanwhile
// (as with nginx, an end of stream counts as hanging up) cancels it, so the
// driver's processes end now instead of working for nobody.
asio::awaitable<Response> respondWatchingPeer(std::shared_ptr<ConnectionState> state, ClsHttp& handler,
                                              Conversation& conversation)
{
    using namespace asio::experimental::awaitable_operators;
    // Named rather than temporaries inside the co_await (GCC 12 destroys
    // some of those twice).
    auto answer = respondSafely(handler);
    auto hangUp = waitForHangUp(state, conversation);
    auto first = co_await (std::move(answer) || std::move(hangUp));
    if (first.index() == 0)
        co_return std::get<0>(std::move(first));
    co_return Response{};
}

// Once the answer is sent (or could not be): the request counts as answered
// and its handler is released, leaving its diary line; a kept connection
// holds on to the slot for its next request.
void finishRequest(ServedRequest& request, Conversation& conversation, bool sent)
{
    conversation.context.counters.requestsAnswered.fetch_add(1, std::memory_order_relaxed);
    ++conversation.answered;
    request.keep = request.keep && sent;
    if (request.keep) {
        request.handler->keepSlot();
        conversation.holdsSlot = true;
    }
    request.release();
    request.stage = Stage::Closing;
}

// Everything that can be done without waiting. Done: the request is
// answered (request.keep: the connection carries another), or the peer went
// away; Blocked or More: it must wait at request.stage (More: bytes may be
// waiting already).
Progress attemptAtOnce(ServedRequest& request, Conversation& conversation)
{
    Progress read = feedFollowing(*request.handler, conversation.following);
    if (read != Progress::Done)
        read = readArrivals(conversation.stream, *request.handler, kReadsAtOnce, conversation.following);
    if (read != Progress::Done)
        return read;
    request.stage = Stage::Responding;
    std::optional<Response> response = respondAtOnceSafely(*request.handler);
    if (!response)
        return Progress::Blocked;
    request.response = std::move(*response);
    decideReuse(request, conversation);
    request.stage = Stage::Sending;
    if (request.response.filter)
        return Progress::Blocked;
    const Progress sent = pushResponse(conversation.stream, request.response, request.sent,
                                       conversation.context.counters, request.keep);
    if (sent == Progress::Blocked)
        return sent;
    finishRequest(request, conversation, sent == Progress::Done);
    if (sent == Progress::Failed)
        return Progress::Failed;
    if (request.keep)
        return Progress::Done;
    int unread = 0;
    return ::ioctl(conversation.fd, FIONREAD, &unread) == 0 && unread > 0 ? Progress::Blocked : Progress::Done;
}

// The rest of a request that had to wait, from request.stage on. read: what
// the last attempt to read found (Blocked: wait for the socket; More: bytes
// may be waiting already). True when the answer went out and the connection
// carries another request; false when it is to be closed (state->socket is
// closed already when it was cut).
asio::awaitable<bool> carryOn(std::shared_ptr<ConnectionState> state, ServedRequest& request,
                              Conversation& conversation, Progress read)
{
    const ServingContext& context = conversation.context;
    if (request.stage == Stage::Handshaking) {
        // A TLS connection's handshake: under the deadline of the head that
        // follows it, and offered for eviction like a slow head.
        if (!request.headWait)
            request.headWait.emplace(state, *request.handler, context.slots);
        armDeadline(state, request.start + allowance(*context.settings));
        for (ByteStream::Step step = conversation.stream.begin(); step != ByteStream::Step::Done;
             step = conversation.stream.begin()) {
            if (step == ByteStream::Step::Closed || step == ByteStream::Step::Failed) {
                state->cut();
                co_return false;
            }
            if (co_await awaitReady(state, conversation.stream.wantsWrite()) || !state->socket.is_open())
                co_return false;
        }
        request.stage = Stage::Reading;
        read = Progress::More;
    }
    if (request.stage == Stage::Reading) {
        if (!request.headWait)
            request.headWait.emplace(state, *request.handler, context.slots);
        armDeadline(state, request.start + allowance(*context.settings));
        while (read != Progress::Done) {
            // Deadline or stop, or the peer closed: the handler is released on the way out.
            if (read == Progress::More) {
                co_await asio::post(state->socket.get_executor(), asio::use_awaitable);
            } else if (co_await awaitReady(state, false)) {
                co_return false;
            }
            if (!state->socket.is_open())
                co_return false;
            read = readArrivals(conversation.stream, *request.handler, kReadsAtOnce, conversation.following);
            request.headWait->update();
            if (read == Progress::Failed) {
                state->cut();
                co_return false;
            }
            // An upload of gigabytes takes longer than any allowance: its
            // time counts from its last arrival, as a long answer's does.
            if (request.handler->streamsUpload())
                armDeadline(state, Clock::now() + allowance(*context.settings));
        }
        request.headWait.reset();
        request.stage = Stage::Responding;
    }
    if (request.stage == Stage::Responding) {
        armDeadline(state, request.start + allowance(*context.settings));
        if (request.handler->request().IsPRG)
            request.response = co_await respondWatchingPeer(state, *request.handler, conversation);
        else
            request.response = co_await respondSafely(*request.handler);
        if (request.response.head.empty()) {
            // The client hung up while the answer was being made.
            request.release();
            state->cut();
            co_return false;
        }
        decideReuse(request, conversation);
        request.stage = Stage::Sending;
    }
    if (request.stage == Stage::Sending) {
        armDeadline(state, Clock::now() + allowance(*context.settings));
        const bool sent = co_await sendRest(state, request, conversation);
        finishRequest(request, conversation, sent);
        if (!sent) {
            state->cut();
            co_return false;
        }
    }
    co_return request.keep;
}

// A plain socket's next request is received as it comes, into following:
// asio tries the receive at once and otherwise leaves it waiting with the
// socket's registration as it stands, where a wait for readiness would
// register the socket anew and then need a look and a read of its own.
asio::awaitable<bool> receiveFirstArrival(const std::shared_ptr<ConnectionState>& state, Conversation& conversation)
{
    // Received into room of its own, not into following made longer: that
    // would clear the room's 4 KiB on every request.
    if (!conversation.firstArrival)
        conversation.firstArrival = std::make_unique_for_overwrite<char[]>(kFirstArrivalBytes);
    auto [ec, n] = co_await state->socket.async_receive(
        asio::buffer(conversation.firstArrival.get(), kFirstArrivalBytes), kAwait);
    if (!ec)
        conversation.following.assign(conversation.firstArrival.get(), n);
    co_return !ec && state->socket.is_open();
}

// A TLS connection's next request: its first byte is awaited by a peeking
// receive (asio tries it at once, as above), and the stream reads it after.
asio::awaitable<bool> awaitFirstByte(const std::shared_ptr<ConnectionState>& state)
{
    char byte = 0;
    auto [ec, n] = co_await state->socket.async_receive(asio::buffer(&byte, 1), tcp::socket::message_peek, kAwait);
    co_return !ec && n > 0 && state->socket.is_open();
}

// Waits for the first bytes of the connection's next request (taken into
// following on a plain socket, left on the socket for a TLS stream), for
// KeepAliveTime at most; false when the time ran out, the client left, or
// the connection was evicted for a newcomer or cut by a stop. Bytes the last
// request left in following or in the TLS stream are its start already.
asio::awaitable<bool> awaitNextRequest(std::shared_ptr<ConnectionState> state, Conversation& conversation)
{
    if (!conversation.following.empty() || conversation.stream.holdsBytes())
        co_return true;
    IdleWait idle(state, conversation.context.slots, conversation.slot);
    armDeadline(state, Clock::now() + seconds(conversation.context.settings->KeepAliveTime));
    if (conversation.tls)
        co_return co_await awaitFirstByte(state);
    co_return co_await receiveFirstArrival(state, conversation);
}

// A connection that waits on its loop, request by request, from the one in
// hand (none: idle after an answer that kept it) until it closes.
asio::awaitable<void> converse(std::shared_ptr<ConnectionState> state, Conversation conversation,
                               std::unique_ptr<ServedRequest> request, Progress read)
{
    for (;;) {
        if (request) {
            request->state = state;
            const bool keep = co_await carryOn(state, *request, conversation, read);
            conversation.retire(std::move(request));
            if (!keep)
                break;
        }
        // A client that sent its next requests ahead lets the loop's other
        // connections have their turn first.
        if (!conversation.following.empty())
            co_await asio::post(state->socket.get_executor(), asio::use_awaitable);
        if (!co_await awaitNextRequest(state, conversation))
            break;
        request = conversation.nextRequest();
        request->state = state;
        read = attemptAtOnce(*request, conversation);
        if (read == Progress::Failed)
            break;
        if (read == Progress::Done) {
            const bool keep = request->keep;
            conversation.retire(std::move(request));
            if (!keep)
                break;
        }
    }
    request.reset();
    if (state->socket.is_open())
        co_await closeGracefully(state, conversation);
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

// request: the request in hand, or none when the connection waits for its
// next one.
void waitOnLoop(Conversation conversation, std::unique_ptr<ServedRequest> request, Progress read,
                AcceptedConnection& accepted, asio::io_context& io, WaitingConnections& waiting)
{
    auto state = std::make_shared<ConnectionState>(io, accepted);
    if (!state->socket.is_open())
        return;  // it could not join the loop; the handler is released and the socket closed
    if (request) {
        request->state = state;
        if (request->stage == Stage::Reading || request->stage == Stage::Handshaking)
            request->headWait.emplace(state, *request->handler, conversation.context.slots);
    }
    spawnOnLoop(state, converse(state, std::move(conversation), std::move(request), read), io, waiting);
}

// A newcomer that found every slot taken, once it has its slot.
asio::awaitable<void> serveNewcomer(std::shared_ptr<ConnectionState> state, std::shared_ptr<SlotGrant> grant,
                                    std::string peer, const ServingContext& context, bool overTls)
{
    const Clock::time_point start = Clock::now();
    armDeadline(state, start + allowance(*context.settings));
    const std::optional<int> slot = co_await awaitGrantedSlot(state, grant, context.slots);
    if (!slot)
        co_return;
    Conversation conversation(context, *slot, std::move(peer), state->socket.native_handle(), overTls);
    auto request = conversation.nextRequest();
    request->start = start;
    co_await converse(state, std::move(conversation), std::move(request), Progress::More);
}

// Every slot is taken: an idle persistent connection, or else the connection
// that has waited longest for its head, makes room, and this one is served
// in its slot. When every slot holds a request under way, the newcomer is
// closed at once.
void admitNewcomer(AcceptedConnection& accepted, asio::io_context& io, WaitingConnections& waiting,
                   const ServingContext& context)
{
    std::shared_ptr<SlotGrant> grant = evictForNewcomer(context.slots, io);
    if (!grant) {
        accepted.fd.reset();
        return;
    }
    std::string peer = std::move(accepted.peer);
    const bool overTls = accepted.overTls;
    auto state = std::make_shared<ConnectionState>(io, accepted);
    if (!state->socket.is_open()) {
        giveUpSlot(*grant, context.slots);
        return;
    }
    spawnOnLoop(state, serveNewcomer(state, grant, std::move(peer), context, overTls), io, waiting);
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
    stopDeadline();
}

void ConnectionState::stopDeadline()
{
    deadline.cancel();
    timerAt.reset();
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
    Conversation conversation(context, *slot, std::move(accepted.peer), accepted.fd.get(), accepted.overTls);
    if (accepted.overTls) {
        // The handshake waits for the client's answers: a TLS connection is
        // not served at once but waits on its loop from the start.
        auto request = conversation.nextRequest();
        waitOnLoop(std::move(conversation), std::move(request), Progress::More, accepted, io, waiting);
        return;
    }
    for (auto request = conversation.nextRequest();; request = conversation.nextRequest()) {
        const Progress progress = attemptAtOnce(*request, conversation);
        if (progress == Progress::Blocked || progress == Progress::More) {
            waitOnLoop(std::move(conversation), std::move(request), progress, accepted, io, waiting);
            return;
        }
        const bool keep = progress == Progress::Done && request->keep;
        // Answered, or the peer went away: the handler goes first (its diary line).
        conversation.retire(std::move(request));
        if (!keep)
            break;
        // A request sent ahead is served at once too, a few of them;
        // otherwise the connection waits for its next one on the loop.
        const ByteStream::Step next =
            conversation.following.empty() ? conversation.plain.peek() : ByteStream::Step::Done;
        if (next == ByteStream::Step::WantRead || (next == ByteStream::Step::Done && conversation.answered >= kReadsAtOnce)) {
            waitOnLoop(std::move(conversation), nullptr, Progress::Blocked, accepted, io, waiting);
            return;
        }
        if (next != ByteStream::Step::Done)
            break;
    }
    accepted.fd.reset();
}

}  // namespace nimbra
