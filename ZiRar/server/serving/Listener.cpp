#include "Listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nimbra {

namespace {

std::string bindFailure(uint16_t port, int error)
{
    const std::string where = "port " + std::to_string(port);
    switch (error) {
    case EADDRINUSE:
        return "cannot listen on " + where + ": another program (or another Nimbra server) already uses it";
    case EACCES:
        return "cannot listen on " + where
               + ": ports below 1024 need privileges; give the program cap_net_bind_service or choose a port "
                 "above 1023";
    default:
        return "cannot listen on " + where + ": " + std::strerror(error);
    }
}

platform::UniqueFd bindAndListen(int family, uint16_t port, int& error)
{
    platform::UniqueFd listening(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int fd = listening.get();
    if (fd < 0) {
        error = errno;
        return listening;
    }
    int on = 1, off = 0;
    // SO_REUSEADDR lets a restart bind while old connections sit in
    // TIME_WAIT; on Linux it never lets two listeners share a port.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Inherited by every accepted socket, so no connection pays for it.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A connection is handed over once its first bytes are there (or after
    // about a second of silence), so the loop that accepts it can mostly
    // answer it at once instead of registering it and waiting.
    const int deferSeconds = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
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
    if (result != 0 || ::listen(fd, SOMAXCONN) != 0) {
        error = errno;
        listening.reset();
    }
    return listening;
}

void appendDotted(std::string& out, const uint8_t* bytes)
{
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            out.push_back('.');
        const unsigned value = bytes[i];
        if (value >= 100)
            out.push_back(static_cast<char>('0' + value / 100));
        if (value >= 10)
            out.push_back(static_cast<char>('0' + value / 10 % 10));
        out.push_back(static_cast<char>('0' + value % 10));
    }
}

// The text Asio's address_v6::to_string gives, scope included.
std::string v6Text(const sockaddr_in6& address)
{
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2];
    if (!::inet_ntop(AF_INET6, &address.sin6_addr, text, INET6_ADDRSTRLEN))
        return {};
    std::string out = text;
    const bool linkLocal = IN6_IS_ADDR_LINKLOCAL(&address.sin6_addr) || IN6_IS_ADDR_MC_LINKLOCAL(&address.sin6_addr);
    if (linkLocal && address.sin6_scope_id != 0) {
        char name[IF_NAMESIZE + 1];
        out += '%';
        out += ::if_indextoname(address.sin6_scope_id, name) ? std::string(name)
                                                              : std::to_string(address.sin6_scope_id);
    }
    return out;
}

std::string peerText(const sockaddr_storage& address)
{
    std::string out;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        appendDotted(out, reinterpret_cast<const uint8_t*>(&v4.sin_addr));
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
            appendDotted(out, v6.sin6_addr.s6_addr + 12);
        else
            out = v6Text(v6);
    }
    return out;
}

}  // namespace

bool acceptConnection(int listenFd, AcceptedConnection& accepted)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return false;
    accepted.fd.reset(fd);
    accepted.v6 = address.ss_family == AF_INET6;
    accepted.peer = peerText(address);
    return true;
}

platform::UniqueFd openListeningSocket(uint16_t port, std::string& error)
{
    int code = 0;
    platform::UniqueFd fd = bindAndListen(AF_INET6, port, code);
    if (!fd.valid() && (code == EAFNOSUPPORT || code == EADDRNOTAVAIL))
        fd = bindAndListen(AF_INET, port, code);
    if (!fd.valid())
        error = bindFailure(port, code);
    return fd;
}

}  // namespace nimbra
