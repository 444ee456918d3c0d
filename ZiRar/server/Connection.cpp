#include "Connection.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "ClsHttp.h"
#include "ClsScan.h"
#include "MarkupProbe.h"
#include "ScanStream.h"

namespace nimbra {

namespace {

using asio::ip::tcp;
constexpr auto kAwait = asio::experimental::as_tuple(asio::use_awaitable);
constexpr size_t kReadBytes = 16 * 1024;
constexpr size_t kSendfileChunk = 1 << 20;
constexpr size_t kScanChunk = 256 * 1024;

std::chrono::steady_clock::duration allowance(const ServerSettings& settings)
{
    // The time allowance plus the 5 seconds the sweep always granted.
    const double seconds = std::max(settings.MaxTime, 0.0) + 5.0;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

void armDeadline(const std::shared_ptr<ConnectionState>& state, std::chrono::steady_clock::duration after)
{
    state->deadline.expires_after(after);
    state->deadline.async_wait([weak = std::weak_ptr<ConnectionState>(state)](std::error_code ec) {
        if (ec)
            return;  // re-armed or finished
        if (auto alive = weak.lock())
            alive->cut();
    });
}

// An IPv4 peer on the dual-stack socket is written as a dotted address.
std::string peerAddress(const tcp::socket& socket)
{
    std::error_code ec;
    auto address = socket.remote_endpoint(ec).address();
    if (ec)
        return {};
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

// Streams a file range with sendfile, waiting for the socket when its buffer
// is full. False when the peer went away or the file ended early.
asio::awaitable<bool> sendFileRange(std::shared_ptr<ConnectionState> state, const Reqwell::ResponseBody& body,
                                    const ServingContext& context)
{
    off_t offset = static_cast<off_t>(body.offset);
    uint64_t remaining = body.length;
    uint64_t sent = 0;
    const auto idleLimit = allowance(*context.settings);
    while (remaining > 0) {
        ssize_t n = ::sendfile(state->socket.native_handle(), body.file.get(), &offset,
                               static_cast<size_t>(std::min<uint64_t>(remaining, kSendfileChunk)));
        if (n > 0) {
            remaining -= static_cast<uint64_t>(n);
            sent += static_cast<uint64_t>(n);
            context.counters.lastSendBytes.store(sent, std::memory_order_relaxed);
            armDeadline(state, idleLimit);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            auto [ec] = co_await state->socket.async_wait(tcp::socket::wait_write, kAwait);
            if (ec)
                co_return false;
            continue;
        }
        if (n == 0)
            std::fprintf(stderr, "nimbra: a file being sent became shorter; the connection is closed early\n");
        co_return false;
    }
    co_return true;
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
        armDeadline(state, idleLimit);
        if (last)
            co_return true;
        kept = kept + static_cast<size_t>(got) - result.ready;
        std::memmove(buffer.data(), buffer.data() + result.ready, kept);
    }
}

std::shared_ptr<const Pestwatch::SignatureSet> signaturesFor(const Response& response, const ServingContext& context)
{
    if (!context.scanContent || response.body.length == 0)
        return nullptr;
    auto signatures = Pestwatch::ClsScan(context.signatureFile).signatures();
    return signatures && !signatures->empty() ? signatures : nullptr;
}

asio::awaitable<bool> sendResponse(std::shared_ptr<ConnectionState> state, Response& response,
                                   const ServingContext& context)
{
    auto signatures = signaturesFor(response, context);
    if (signatures && response.body.inMemory()) {
        int32_t found = 0;
        auto& bytes = response.body.bytes;
        Pestwatch::ClsScan(context.signatureFile)
            .ScanVirus({reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()}, double(bytes.size()), found);
    }
    const asio::const_buffer body =
        response.body.inMemory() ? asio::buffer(response.body.bytes) : asio::const_buffer();
    std::array<asio::const_buffer, 2> buffers{asio::buffer(response.head), body};
    auto [ec, written] = co_await asio::async_write(state->socket, buffers, kAwait);
    if (ec)
        co_return false;
    context.counters.lastSendBytes.store(written, std::memory_order_relaxed);
    if (response.body.inMemory() || response.body.length == 0)
        co_return true;
    if (signatures)
        co_return co_await sendScannedFileRange(state, response.body, signatures, context);
    co_return co_await sendFileRange(state, response.body, context);
}

// Closing with unread bytes in the receive queue makes the kernel reset the
// connection, which can destroy the answer still on its way; so such a
// connection is half-closed and drained first.
asio::awaitable<void> closeGracefully(std::shared_ptr<ConnectionState> state)
{
    std::error_code ec;
    state->socket.shutdown(tcp::socket::shutdown_send, ec);
    if (state->socket.available(ec) > 0 && !ec) {
        armDeadline(state, std::chrono::seconds(5));
        std::array<char, 4096> sink;
        for (;;) {
            auto [readError, n] = co_await state->socket.async_read_some(asio::buffer(sink), kAwait);
            if (readError)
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

}  // namespace

ConnectionState::ConnectionState(tcp::socket s) : socket(std::move(s)), deadline(socket.get_executor()) {}

void ConnectionState::cut()
{
    cancel.emit(asio::cancellation_type::terminal);
    std::error_code ec;
    socket.close(ec);
    deadline.cancel();
}

asio::awaitable<void> serveConnection(std::shared_ptr<ConnectionState> state, const ServingContext& context)
{
    auto slot = context.slots.acquire();
    if (!slot) {
        std::error_code ec;
        state->socket.close(ec);
        co_return;
    }
    std::optional<ClsHttp> handler;
    handler.emplace(context.host, context.settings, context.slots, *slot, peerAddress(state->socket),
                    context.tmpPath);
    armDeadline(state, allowance(*context.settings));

    std::array<char, kReadBytes> buffer;
    for (;;) {
        auto [ec, n] = co_await state->socket.async_read_some(asio::buffer(buffer), kAwait);
        if (ec)
            co_return;  // peer close, deadline or stop: the handler is released on the way out
        if (handler->RunHttp({buffer.data(), n}).state != Reqwell::InterpretState::NeedMore)
            break;
    }

    Response response;
    if (handler->request().IsPRG)
        response = co_await respondWatchingPeer(state, *handler);
    else
        response = co_await respondSafely(*handler);
    if (response.head.empty()) {
        // The client hung up while the answer was being made.
        handler.reset();
        state->cut();
        co_return;
    }
    const bool sent = co_await sendResponse(state, response, context);
    context.counters.requestsAnswered.fetch_add(1, std::memory_order_relaxed);
    // Send complete: release the handler (its diary line), then close.
    handler.reset();
    if (sent)
        co_await closeGracefully(state);
    else
        state->cut();
}

}  // namespace nimbra
