/*
 * Opens the listening socket through listenOnEveryAddress with the server's socket options, and
 * turns a failure into a message that names a remedy. Accepts pending connections without
 * blocking, recording the socket's family and the peer's address as text. firstFreePort probes
 * ports with the same helper but without the server's options.
 */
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

#include "ListenSocket.h"
#include "Paths.h"

namespace nimbra {

namespace {

// Only EADDRINUSE and EACCES get advice; any other errno is described by strerror.
std::string bindFailure(uint16_t port, int error)
{
    const std::string where = "port " + std::to_string(port);
    switch (error) {
    case EADDRINUSE:
        return "cannot listen on " + where + ": another program (or another Nimbra server) already uses it";
    case EACCES:
        return "cannot listen on " + where + ": ports below 1024 need privileges; allow them with \"" +
               privilegedPortCommand() + "\" or choose a port above 1023";
    default:
        return "cannot listen on " + where + ": " + std::strerror(error);
    }
}

// The server's own options on its listening socket.
void setServerOptions(int fd)
{
    const int on = 1;
    // Inherited by every accepted socket, so no connection pays for it.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A connection is handed over once its first bytes are there (or after
    // about a second of silence), so the loop that accepts it can mostly
    // answer it at once instead of registering it and waiting.
    const int deferSeconds = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
}

// Writes the four bytes as decimal without leading zeros: the hundreds digit only from 100, the
// tens digit only from 10, so 105 gives '1', 105/10%10 = '0', '5', and 7 gives just "7".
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
    // Room for the address, '%', an interface name and the terminator; inet_ntop itself is given
    // only INET6_ADDRSTRLEN.
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2];
    if (!::inet_ntop(AF_INET6, &address.sin6_addr, text, INET6_ADDRSTRLEN))
        return {};
    std::string out = text;
    const bool linkLocal = IN6_IS_ADDR_LINKLOCAL(&address.sin6_addr) || IN6_IS_ADDR_MC_LINKLOCAL(&address.sin6_addr);
    // A scope is appended only to link-local unicast or multicast addresses with a nonzero scope
    // id: the interface's name when it resolves, else the bare index.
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
        // An IPv4 client on the dual-stack socket arrives as ::ffff:a.b.c.d; its last four bytes
        // are written dotted, as for a plain IPv4 peer.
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
    // Non-blocking and close-on-exec are set in the same call; on failure errno is left for the
    // caller to classify.
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return false;
    accepted.fd.reset(fd);
    // The accepted address's family, so an IPv4 peer through [::] still counts as v6.
    accepted.v6 = address.ss_family == AF_INET6;
    accepted.peer = peerText(address);
    return true;
}

platform::UniqueFd openListeningSocket(uint16_t port, std::string& error, int* code)
{
    int failure = 0;
    platform::UniqueFd fd = platform::listenOnEveryAddress(port, failure, setServerOptions);
    if (!fd.valid())
        error = bindFailure(port, failure);
    // *code gets failure whether or not the socket opened: 0 unless listenOnEveryAddress set it.
    if (code)
        *code = failure;
    return fd;
}

uint16_t firstFreePort(uint16_t from)
{
    // A 32-bit counter, so the loop ends after 65535 instead of wrapping to 0 and running forever.
    for (uint32_t port = from; port <= 65535; ++port) {
        int failure = 0;
        if (platform::listenOnEveryAddress(static_cast<uint16_t>(port), failure).valid())
            return static_cast<uint16_t>(port);
    }
    // Every port from `from` through 65535 failed to listen.
    return 0;
}

std::string privilegedPortCommand()
{
    const std::string folder = platform::executableFolder();
    // setcap takes the capability again before each file.
    return "sudo setcap cap_net_bind_service=+ep " + folder + "nimbra cap_net_bind_service=+ep " + folder +
           "nimbra-console";
}

}  // namespace nimbra
