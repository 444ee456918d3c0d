#pragma once
// A connection's socket work that never waits: each call does what the
// non-blocking socket allows now and says where it stopped, and the
// connection (Connection.cpp) decides whether to wait for readiness.
#include <cstdint>
#include <string>

#include "ClsHttp.h"
#include "ServerStatus.h"

namespace nimbra {

// Blocked: nothing more can be done until the socket is ready. More: the
// connection had its share of the loop for now; bytes may still be waiting.
enum class Progress { Done, Blocked, More, Failed };

// Reads what has arrived and feeds it to the handler; Done once the request
// is complete (or refused), Blocked when everything that arrived is read,
// Failed when the peer closed or reset. The loop registers sockets
// edge-triggered, so a reader waits for readiness only after Blocked, never
// after More. following receives what the arrival that completed the
// request held past the request's end (InterpretOutcome.h): the start of
// whatever the client sends next, never part of this request.
Progress readArrivals(int fd, ClsHttp& handler, int maxReads, std::string& following);

// Sends as much of the head and of a body without a filter as the socket
// takes now. sent counts the bytes of the head and then the body that went
// out, from one call to the next.
Progress pushResponse(int fd, const Response& response, uint64_t& sent, ServerCounters& counters);

// Reads and throws away what the peer sent, up to the point where nothing is
// left: true when that point was reached with the connection still open,
// false once the peer closed or failed.
bool drainedAndOpen(int fd);

}  // namespace nimbra
