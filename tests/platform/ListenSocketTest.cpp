/*
 * Checks listenOnEveryAddress, which returns one listening socket that takes both IPv4 and IPv6
 * connections on a port, hands that socket to an optional callback, and on failure returns an
 * invalid descriptor with the errno value stored in its error argument.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "Diagnostics.h"
#include "ListenSocket.h"
#include "UniqueFd.h"

namespace {

// The local port of fd; it is read through a sockaddr_in6 because the listening socket serves IPv6
// too.
uint16_t portOf(int fd)
{
    sockaddr_in6 address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin6_port);
}

bool connects(int family, const char* address, uint16_t port)
{
    platform::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage to{};
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(to);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &v4.sin_addr);
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(to);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        ::inet_pton(AF_INET6, address, &v6.sin6_addr);
    }
    // Succeeds only if something is listening at the address and port.
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

// Tries to bind ::1, so the IPv6 connection check is skipped on hosts without IPv6 loopback.
bool hasIPv6Loopback()
{
    platform::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    return fd.valid() && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

TEST(ListenSocket, ListensOnIPv4AndIPv6AtOnceAndRefusesAPortTakenByAnother)
{
    int error = 0;
    int configured = -1;
    // Port 0 lets the system pick a free port, which portOf then reads back.
    const platform::UniqueFd first = platform::listenOnEveryAddress(0, error, [&](int fd) { configured = fd; });
    ASSERT_TRUE(first.valid()) << platform::systemReason(error);
    EXPECT_EQ(configured, first.get()) << "the caller's options go on the listening socket itself";
    const uint16_t port = portOf(first.get());
    EXPECT_TRUE(connects(AF_INET, "127.0.0.1", port));
    if (hasIPv6Loopback()) {
        EXPECT_TRUE(connects(AF_INET6, "::1", port));
    }

    // Listening on the same port while first is still open must fail with EADDRINUSE.
    const platform::UniqueFd second = platform::listenOnEveryAddress(port, error);
    EXPECT_FALSE(second.valid());
    EXPECT_EQ(error, EADDRINUSE);
}

}  // namespace
