/*
 * Opens a TCP socket on the wildcard IPv6 address with IPv6-only turned off. It falls back to an
 * IPv4 wildcard socket only when IPv6 cannot be used. bindAndListen makes one attempt and reports
 * errno through error, and listenOnEveryAddress picks the families.
 */
#include "ListenSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

namespace {

UniqueFd bindAndListen(int family, uint16_t port, int& error, const std::function<void(int)>& configure)
{
    UniqueFd listening(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int fd = listening.get();
    if (fd < 0) {
        error = errno;
        return listening;
    }
    const int on = 1, off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (configure)
        configure(fd);
    int result;
    if (family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // A failure in bind or listen keeps that step's errno, and reset closes the socket so no
    // half-set descriptor escapes.
    if (result != 0 || ::listen(fd, SOMAXCONN) != 0) {
        error = errno;
        listening.reset();
    }
    return listening;
}

}  // namespace

UniqueFd listenOnEveryAddress(uint16_t port, int& error, const std::function<void(int fd)>& configure)
{
    error = 0;
    UniqueFd fd = bindAndListen(AF_INET6, port, error, configure);
    // EAFNOSUPPORT (no IPv6 socket) and EADDRNOTAVAIL (no IPv6 address to bind) trigger the IPv4
    // attempt, whose errno replaces the first one. Errors such as EADDRINUSE return at once.
    if (!fd.valid() && (error == EAFNOSUPPORT || error == EADDRNOTAVAIL))
        fd = bindAndListen(AF_INET, port, error, configure);
    return fd;
}

}  // namespace platform
