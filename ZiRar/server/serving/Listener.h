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
// *code, when asked, gets the errno (EADDRINUSE, EACCES, ...).
platform::UniqueFd openListeningSocket(uint16_t port, std::string& error, int* code = nullptr);

// The first port from `from` up that a server could listen on now, or 0
// when none is free.
uint16_t firstFreePort(uint16_t from);

// The command that lets the programs of this installation bind ports below
// 1024: both, since nimbra becomes nimbra-console on a desktop and a file
// capability does not pass through that exec.
std::string privilegedPortCommand();

// A connection taken from the listening socket.
struct AcceptedConnection {
    platform::UniqueFd fd;  // non-blocking, close-on-exec
    bool v6 = false;        // the socket's family (an IPv4 peer on [::] is still v6)
    std::string peer;       // the client's address; an IPv4 peer is written as a dotted address
    bool overTls = false;   // taken from the HTTPS port: the client speaks TLS first
};

// Takes one pending connection; false with errno when none is pending
// (EAGAIN) or accepting failed.
bool acceptConnection(int listenFd, AcceptedConnection& accepted);

}  // namespace nimbra
