#pragma once
// One accepted connection, start to finish: take a slot (or close at once when
// all MaxConnect are busy), feed arrivals to a request handler until the
// request is complete, send the answer, release the handler, close. Exactly
// one response per connection, whatever the client asked for.
//
// The connection is cut when it is still open after its time allowance plus
// 5 seconds; while the body is being sent the allowance starts again with
// every bit of progress, so a long download is not cut while it moves.
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "HostState.h"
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
    // With DataScan 1, bodies go out through the content scanner.
    bool scanContent = false;
    std::string signatureFile;
};

// Shared with the deadline's and the stop's callbacks, which may run after
// the coroutine has moved on.
struct ConnectionState {
    explicit ConnectionState(asio::ip::tcp::socket s);
    asio::ip::tcp::socket socket;
    asio::steady_timer deadline;
    asio::cancellation_signal cancel;
    // Closes the socket and cancels whatever the connection awaits.
    void cut();
};

asio::awaitable<void> serveConnection(std::shared_ptr<ConnectionState> state, const ServingContext& context);

}  // namespace nimbra
