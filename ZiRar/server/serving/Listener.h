#pragma once
// The one listening socket every event loop accepts from: dual-stack [::]
// (0.0.0.0 where IPv6 is missing), without SO_REUSEPORT, so a port that
// anything else holds is reported as taken instead of shared.
#include <cstdint>
#include <string>

#include "UniqueFd.h"

namespace nimbra {

// The listening descriptor, or none with a message that names the cause and
// what to do about it. Accepted sockets inherit TCP_NODELAY from it: heads
// and small bodies must not wait for the peer's delayed ACK.
platform::UniqueFd openListeningSocket(uint16_t port, std::string& error);

// A connection taken from the listening socket.
struct AcceptedConnection {
    platform::UniqueFd fd;  // non-blocking, close-on-exec
    bool v6 = false;        // the socket's family (an IPv4 peer on [::] is still v6)
    std::string peer;       // the client's address; an IPv4 peer is written as a dotted address
};

// Takes one pending connection; false with errno when none is pending
// (EAGAIN) or accepting failed.
bool acceptConnection(int listenFd, AcceptedConnection& accepted);

}  // namespace nimbra
