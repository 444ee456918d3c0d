#include "Connection.h"

#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "ClsHttp.h"
#include "ClsScan.h"
#include "MarkupProbe.h"
#include "ScanStream.h"

namespace nimbra {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kAwait = asio::experimental::as_tuple(asio::use_awaitable);
constexpr size_t kReadBytes = 16 * 1024;
constexpr size_t kSendfileChunk = 1 << 20;
constexpr size_t kScanChunk = 256 * 1024;
// The answer's last bytes wait in the socket for the close that always follows
// (or for a file body's first bytes), so they and the FIN leave as one
// segment: the client never closes first, and one packet less crosses.
// Every way out ends in close() or shutdown(), which push what waits.
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_MORE;
// Arrivals taken at once before the connection waits its turn like any other.
constexpr int kReadsAtOnce = 4;

// Where a connection stands when it has to wait.
enum class Stage { Reading, Responding, Sending, Closing };

// One connection's request and answer, carried from the attempt at once to
// the coroutine that waits.
struct Exchange {
    Stage stage = Stage::Reading;
    Clock::time_point start = Clock::now();
    std::optional<ClsHttp> handler;
    Response response;
    uint64_t sent = 0;  // bytes of the head and then the body that went out
    std::shared_ptr<const Pestwatch::SignatureSet> signatures;  // a file body goes out scanned
};

// Blocked: nothing more can be done until the socket is ready. More: the
// connection had its share of the loop for now; bytes may still be waiting.
enum class Progress { Done, Blocked, More, Failed };

// Arrivals are consumed at once by the handler, so one buffer per loop
// serves every connection of it.
std::array<char, kReadBytes>& readBuffer()
{
    thread_local std::array<char, kReadBytes> buffer;
    return buffer;
}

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
        if (auto alive = weak.lock())
            alive->cut();
    });
}

// Reads what has arrived and feeds it to the handler; Done once the request
// is complete (or refused), Blocked when everything that arrived is read.
// The loop registers sockets edge-triggered, so a reader waits for
// readiness only after Blocked, never after More.
Progress readArrivals(int fd, ClsHttp& handler, int maxReads)
{
    auto& buffer = readBuffer();
    for (int reads = 0; reads < maxReads;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Progress::Blocked;
        if (n <= 0)
            return Progress::Failed;  // the peer closed or reset: nothing to answer
        ++reads;
        if (handler.RunHttp({buffer.data(), static_cast<size_t>(n)}).state != Reqwell::InterpretState::NeedMore)
            return Progress::Done;
    }
    return Progress::More;
}

std::shared_ptr<const Pestwatch::SignatureSet> signaturesFor(const Response& response, const ServingContext& context)
{
    if (!context.scanContent || response.body.length == 0)
        return nullptr;
    auto signatures = Pestwatch::ClsScan(context.signatureFile).signatures();
    return signatures && !signatures->empty() ? signatures : nullptr;
}

// Scans an in-memory body in place; a file body is scanned as it is sent.
void prepareBody(Exchange& exchange, const ServingContext& context)
{
    auto signatures = signaturesFor(exchange.response, context);
    if (!signatures)
        return;
    Reqwell::ResponseBody& body = exchange.response.body;
    if (body.inMemory()) {
        int32_t found = 0;
        Pestwatch::ClsScan(context.signatureFile)
            .ScanVirus({reinterpret_cast<uint8_t*>(body.bytes.data()), body.bytes.size()}, double(body.bytes.size()),
                       found);
    } else {
        exchange.signatures = std::move(signatures);
    }
}

// Sends as much of the head and a plain body as the socket takes now.
Progress pushResponse(int fd, Exchange& exchange, const ServingContext& context)
{
    const std::string& head = exchange.response.head;
    const Reqwell::ResponseBody& body = exchange.response.body;
    const uint64_t memoryEnd = head.size() + (body.inMemory() ? body.bytes.size() : 0);
    const bool fileFollows = !body.inMemory() && body.length > 0;
    while (exchange.sent < memoryEnd) {
        iovec parts[2];
        int count = 0;
        if (exchange.sent < head.size())
            parts[count++] = {const_cast<char*>(head.data()) + exchange.sent, head.size() - exchange.sent};
        if (body.inMemory() && !body.bytes.empty()) {
            const size_t from = exchange.sent > head.size() ? exchange.sent - head.size() : 0;
            parts[count++] = {const_cast<char*>(body.bytes.data()) + from, body.bytes.size() - from};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t n = ::sendmsg(fd, &message, kSendFlags);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::Blocked : Progress::Failed;
        exchange.sent += static_cast<uint64_t>(n);
        context.counters.lastSendBytes.store(exchange.sent, std::memory_order_relaxed);
    }
    if (!fileFollows)
        return Progress::Done;
    const uint64_t end = head.size() + body.length;
    while (exchange.sent < end) {
        off_t offset = static_cast<off_t>(body.offset + (exchange.sent - head.size()));
        const ssize_t n = ::sendfile(fd, body.file.get(), &offset,
                                     static_cast<size_t>(std::min<uint64_t>(end - exchange.sent, kSendfileChunk)));
        if (n > 0) {
            exchange.sent += static_cast<uint64_t>(n);
            context.counters.lastSendBytes.store(exchange.sent - head.size(), std::memory_order_relaxed);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Progress::Blocked;
        if (n == 0)
            std::fprintf(stderr, "nimbra: a file being sent became shorter; the connection is closed early\n");
        return Progress::Failed;
    }
    return Progress::Done;
}

// Reads the body's range of its file piece by piece (pread, so the shared
// descriptor's offset never matters).
class FileRangeReader {
public:
    explicit FileRangeReader(const Reqwell::ResponseBody& body)
        : m_fd(body.file.get()), m_offset(static_cast<off_t>(body.offset)), m_left(body.length)
    {
    }
    // Bytes read into out (0 at the end of the range); -1 on a failure.
    ssize_t read(uint8_t* out, size_t room)
    {
        size_t want = static_cast<size_t>(std::min<uint64_t>(room, m_left));
        if (want == 0)
            return 0;
        ssize_t n = ::pread(m_fd, out, want, m_offset);
        if (n > 0) {
            m_offset += n;
            m_left -= static_cast<uint64_t>(n);
        }
        return n;
    }
    bool atEnd() const { return m_left == 0; }

private:
    int m_fd;
    off_t m_offset;
    uint64_t m_left;
};

// The scanner's markup rule looks at the whole body, so a first pass over
// the file decides it before any byte is sent.
bool fileHoldsMarkup(const Reqwell::ResponseBody& body)
{
    FileRangeReader reader(body);
    std::vector<uint8_t> buffer(kScanChunk);
    Pestwatch::MarkupProbe probe;
    for (ssize_t n; !probe.found() && (n = reader.read(buffer.data(), buffer.size())) > 0;)
        probe.feed({buffer.data(), static_cast<size_t>(n)});
    return probe.found();
}

// Sends a file range through the content scanner in overlapping chunks, so a
// signature that spans two chunks is zeroed too; the file itself is left as
// it is.
asio::awaitable<bool> sendScannedFileRange(std::shared_ptr<ConnectionState> state, const Reqwell::ResponseBody& body,
                                           std::shared_ptr<const Pestwatch::SignatureSet> signatures,
                                           const ServingContext& context)
{
    Pestwatch::ScanStream stream(signatures, fileHoldsMarkup(body));
    FileRangeReader reader(body);
    std::vector<uint8_t> buffer(kScanChunk + stream.overlap());
    size_t kept = 0;
    uint64_t sent = 0;
    const auto idleLimit = allowance(*context.settings);
    for (;;) {
        ssize_t got = reader.read(buffer.data() + kept, buffer.size() - kept);
        if (got < 0 || (got == 0 && !reader.atEnd()))
            co_return false;
        const bool last = reader.atEnd();
        auto result = stream.scanChunk({buffer.data(), kept + static_cast<size_t>(got)}, last);
        auto [ec, written] = co_await asio::async_write(state->socket, asio::buffer(buffer.data(), result.ready), kAwait);
        if (ec)
            co_return false;
        sent += written;
        context.counters.lastSendBytes.store(sent, std::memory_order_relaxed);
        armDeadline(state, Clock::now() + idleLimit);
        if (last)
            co_return true;
        kept = kept + static_cast<size_t>(got) - result.ready;
        std::memmove(buffer.data(), buffer.data() + result.ready, kept);
    }
}

asio::awaitable<bool> sendRest(std::shared_ptr<ConnectionState> state, Exchange& exchange,
                               const ServingContext& context)
{
    const int fd = state->socket.native_handle();
    const auto idleLimit = allowance(*context.settings);
    if (exchange.signatures) {
        const std::string& head = exchange.response.head;
        auto [ec, written] = co_await asio::async_write(state->socket, asio::buffer(head), kAwait);
        if (ec)
            co_return false;
        context.counters.lastSendBytes.store(written, std::memory_order_relaxed);
        co_return co_await sendScannedFileRange(state, exchange.response.body, exchange.signatures, context);
    }
    for (;;) {
        const uint64_t before = exchange.sent;
        const Progress progress = pushResponse(fd, exchange, context);
        if (progress != Progress::Blocked)
            co_return progress == Progress::Done;
        if (exchange.sent != before)
            armDeadline(state, Clock::now() + idleLimit);
        auto [ec] = co_await state->socket.async_wait(tcp::socket::wait_write, kAwait);
        if (ec)
            co_return false;
    }
}

// Reads and throws away what the peer sent, up to the point where nothing is
// left (any buffer will do); false once the peer closed or failed.
bool drained(int fd)
{
    for (;;) {
        const ssize_t n = ::recv(fd, readBuffer().data(), kReadBytes, 0);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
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
            if (!drained(state->socket.native_handle()))
                break;
        }
    }
    state->deadline.cancel();
    state->socket.close(ec);
}

asio::awaitable<Response> respondSafely(ClsHttp& handler)
{
    std::optional<Response> response;
    std::string failure;
    try {
        response = co_await handler.respond();
    } catch (const std::exception& e) {
        failure = e.what();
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
        return handler.internalError(e.what());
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
void finishRequest(Exchange& exchange, const ServingContext& context)
{
    context.counters.requestsAnswered.fetch_add(1, std::memory_order_relaxed);
    exchange.handler.reset();
    exchange.stage = Stage::Closing;
}

// Everything that can be done without waiting. Done: the connection may be
// closed (answered, or the peer went away); Blocked: it must wait at
// exchange.stage.
Progress attemptAtOnce(int fd, Exchange& exchange, const ServingContext& context)
{
    const Progress read = readArrivals(fd, *exchange.handler, kReadsAtOnce);
    if (read == Progress::More)
        return Progress::Blocked;  // joining the loop reports the bytes still there
    if (read != Progress::Done)
        return read;
    exchange.stage = Stage::Responding;
    std::optional<Response> response = respondAtOnceSafely(*exchange.handler);
    if (!response)
        return Progress::Blocked;
    exchange.response = std::move(*response);
    exchange.stage = Stage::Sending;
    prepareBody(exchange, context);
    if (exchange.signatures)
        return Progress::Blocked;
    const Progress sent = pushResponse(fd, exchange, context);
    if (sent == Progress::Blocked)
        return sent;
    finishRequest(exchange, context);
    if (sent == Progress::Failed)
        return Progress::Failed;
    int unread = 0;
    return ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0 ? Progress::Blocked : Progress::Done;
}

// The rest of a connection that had to wait, from exchange->stage on.
asio::awaitable<void> carryOn(std::shared_ptr<ConnectionState> state, std::unique_ptr<Exchange> exchange,
                              const ServingContext& context)
{
    const int fd = state->socket.native_handle();
    if (exchange->stage == Stage::Reading) {
        armDeadline(state, exchange->start + allowance(*context.settings));
        for (Progress read = Progress::Blocked; read != Progress::Done;) {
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
            read = readArrivals(fd, *exchange->handler, kReadsAtOnce);
            if (read == Progress::Failed)
                co_return;
        }
        exchange->stage = Stage::Responding;
    }
    if (exchange->stage == Stage::Responding) {
        armDeadline(state, exchange->start + allowance(*context.settings));
        if (exchange->handler->request().IsPRG)
            exchange->response = co_await respondWatchingPeer(state, *exchange->handler);
        else
            exchange->response = co_await respondSafely(*exchange->handler);
        if (exchange->response.head.empty()) {
            // The client hung up while the answer was being made.
            exchange->handler.reset();
            state->cut();
            co_return;
        }
        exchange->stage = Stage::Sending;
        prepareBody(*exchange, context);
    }
    if (exchange->stage == Stage::Sending) {
        armDeadline(state, Clock::now() + allowance(*context.settings));
        const bool sent = co_await sendRest(state, *exchange, context);
        finishRequest(*exchange, context);
        if (!sent) {
            state->cut();
            co_return;
        }
    }
    co_await closeGracefully(state);
}

void waitOnLoop(std::unique_ptr<Exchange> exchange, AcceptedConnection& accepted, asio::io_context& io,
                WaitingConnections& waiting, const ServingContext& context)
{
    auto state = std::make_shared<ConnectionState>(io, accepted);
    if (!state->socket.is_open())
        return;  // it could not join the loop; the handler is released and the socket closed
    waiting.add(state);
    ConnectionState* key = state.get();
    auto work = carryOn(state, std::move(exchange), context);
    asio::co_spawn(io, std::move(work),
                   asio::bind_cancellation_slot(state->cancel.slot(), [&waiting, key](std::exception_ptr failure) {
                       waiting.remove(key);
                       if (failure) {
                           try {
                               std::rethrow_exception(failure);
                           } catch (const std::exception& e) {
                               std::fprintf(stderr, "nimbra: a connection failed: %s\n", e.what());
                           }
                       }
                   }));
}

}  // namespace

ConnectionState::ConnectionState(asio::io_context& io, AcceptedConnection& accepted)
    : socket(io), deadline(io)
{
    std::error_code ec;
    socket.assign(accepted.v6 ? tcp::v6() : tcp::v4(), accepted.fd.get(), ec);
    if (ec) {
        std::fprintf(stderr, "nimbra: a connection cannot wait for its client (%s); it is closed\n",
                     ec.message().c_str());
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
        accepted.fd.reset();
        return;
    }
    auto exchange = std::make_unique<Exchange>();
    exchange->handler.emplace(context.host, context.settings, context.slots, *slot, std::move(accepted.peer),
                              context.tmpPath);
    const Progress progress = attemptAtOnce(accepted.fd.get(), *exchange, context);
    if (progress == Progress::Blocked) {
        waitOnLoop(std::move(exchange), accepted, io, waiting, context);
        return;
    }
    // Answered, or the peer went away: the handler goes first (its diary line), then the socket.
    exchange.reset();
    accepted.fd.reset();
}

}  // namespace nimbra
