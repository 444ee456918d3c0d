/*
 * Opens a nonblocking netlink route socket joined to the link, IPv4 and IPv6 address and route
 * event groups, and empties it on demand. If the socket cannot be created or bound, the descriptor
 * stays invalid and drain reports false without reading.
 */
#include "AddressWatch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace platform {

AddressWatch::AddressWatch()
{
    m_fd.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!m_fd.valid())
        return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        m_fd.reset();
}

bool AddressWatch::drain()
{
    if (!m_fd.valid())
        return false;
    bool any = false;
    std::array<char, 8192> buffer;
    for (;;) {
        const ssize_t n = ::recv(m_fd.get(), buffer.data(), buffer.size(), 0);
        // Event contents are thrown away; only whether any arrived matters. EAGAIN, zero or any
        // other error ends the loop.
        if (n > 0) {
            any = true;
            continue;
        }
        // ENOBUFS: events were lost, which still means something changed.
        if (n < 0 && errno == ENOBUFS) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return any;
    }
}

}  // namespace platform
