#pragma once
// One accepted connection, start to finish: take a slot (when all MaxConnect
// are busy, the slot of an idle persistent connection or of the connection
// that has waited longest for its head, or close at once when none does),
// feed arrivals to a request handler until the request is complete, send the
// answer, release the handler, close. One response per connection, unless
// persistent connections are on (KeepAlive) and the request and its answer
// allow another (persistence/Reuse.h): then the connection keeps its slot,
// waits up to KeepAliveTime for the next request and serves it with a fresh
// handler (its own deadline, diary line and count), in order, also when the
// client sent it before the answer to the last one.
//
// Most connections are served at once by the loop that accepted them: the
// request is already there, the answer needs no wait and fits the socket's
// buffer. Only a connection that must wait for something (more bytes, the
// socket's room, credentials, a scan) joins the loop's event queue, as a
// coroutine of its own that carries on from where the first attempt stopped.
//
// A request is cut when it is still open after its time allowance plus
// 5 seconds from its first byte; while the body is being sent the allowance
// starts again with every bit of progress, so a long download is not cut
// while it moves.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <asio/cancellation_signal.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <openssl/types.h>

#include "HostState.h"
#include "Listener.h"
#include "ServerStatus.h"
#include "SlotTable.h"

namespace nimbra {

// What every connection of one server start shares; lives until the stop.
struct ServingContext {
    HostState& host;
    std::shared_ptr<const ServerSettings> settings;
    SlotTable& slots;
    std::string tmpPath;
    ServerCounters& counters;
    // While HTTPS listens: the server context every TLS connection is made
    // from (read-only, shared by the loops; its session cache has its own
    // lock), swapped whole when the daily check issues a new certificate
    // (a connection keeps the one it started with), and the port it listens
    // on. Empty and 0 otherwise.
    std::atomic<std::shared_ptr<SSL_CTX>> tls{};
    uint16_t httpsPort = 0;
};

// A connection that waits: shared with the deadline's and the stop's
// callbacks, which may run after the coroutine has moved on.
struct ConnectionState {
    // Joins the loop's event queue with the accepted socket; on failure the
    // socket is closed and socket.is_open() is false.
    ConnectionState(asio::io_context& io, AcceptedConnection& accepted);
    asio::ip::tcp::socket socket;
    asio::steady_timer deadline;
    asio::cancellation_signal cancel;
    // Still waiting for the rest of the request's head, or idle between two
    // requests, so a newcomer may have it evicted (SlotTable).
    bool waitingForHead = false;
    bool idle = false;
    // What a newcomer's loop calls to have it evicted (SlotEviction.h).
    SlotTable::Evict evictor;
    // Cut because its time allowance ran out.
    bool timedOut = false;
    // When the time allowance runs out: the deadline's time, or later once
    // progress moved it on.
    std::chrono::steady_clock::time_point extendedTo{};
    // The time the deadline's timer waits for, while it waits: a later
    // deadline leaves it as it is (it waits again when it fires early).
    std::optional<std::chrono::steady_clock::time_point> timerAt;
    // Closes the socket and cancels whatever the connection awaits.
    void cut();
    // The connection closes by itself: no deadline waits any more.
    void stopDeadline();
};

// The connections of one event loop that wait for something, so that a stop
// can cut them. Touched only on that loop's thread.
class WaitingConnections {
public:
    void add(const std::shared_ptr<ConnectionState>& state);
    void remove(ConnectionState* state);
    void cutAll();

private:
    std::unordered_map<ConnectionState*, std::weak_ptr<ConnectionState>> m_states;
};

// Serves a freshly accepted connection on the calling loop's thread; takes
// over its socket (closed, or handed to a waiting coroutine on io, before
// this returns).
void serveConnection(AcceptedConnection accepted, asio::io_context& io, WaitingConnections& waiting,
                     const ServingContext& context);

}  // namespace nimbra
