/*
 * Walks getifaddrs' linked list and turns each entry that is up and not loopback into text with
 * inet_ntop. IPv6 link-local and loopback addresses are dropped, and exact duplicates are removed.
 * The result is then stably ordered by family and by whether the interface carries the default
 * route. That interface comes from parsing the text of /proc/net/route. siteAddress turns one host
 * into a URL.
 */
#include "LanAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <sstream>

#include "FileText.h"

namespace platform {

namespace {

bool isLinkLocal(const in6_addr& address)
{
    // The fe80::/10 test: first byte 0xfe and top two bits of the second byte 10. So fe80 and febf
    // match, and fec0 (0xc0) does not.
    return address.s6_addr[0] == 0xfe && (address.s6_addr[1] & 0xc0) == 0x80;
}

// The address of an entry worth showing, or "" for one that is not.
std::string shownAddress(const ifaddrs& entry)
{
    // Entries with no address, or on an interface that is down or flagged loopback, are skipped.
    if (entry.ifa_addr == nullptr || (entry.ifa_flags & IFF_UP) == 0 || (entry.ifa_flags & IFF_LOOPBACK) != 0)
        return {};
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (entry.ifa_addr->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr);
        // When inet_ntop fails, "" is returned, so the caller skips the entry.
        return inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size()) ? text.data() : "";
    }
    if (entry.ifa_addr->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr);
        if (isLinkLocal(v6->sin6_addr) || IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr))
            return {};
        return inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size()) ? text.data() : "";
    }
    return {};
}

}  // namespace

std::vector<LanAddress> lanAddressesOf(const ifaddrs* list, std::string_view defaultRouteInterface)
{
    std::vector<LanAddress> found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        std::string text = shownAddress(*entry);
        if (text.empty())
            continue;
        LanAddress address{std::move(text), entry->ifa_addr->sa_family == AF_INET6,
                           entry->ifa_name ? entry->ifa_name : ""};
        // Equality compares text, family and interface, so one address held by two interfaces is
        // kept twice.
        if (std::find(found.begin(), found.end(), address) == found.end())
            found.push_back(std::move(address));
    }
    // A phone reaches the machine through the network of its default route.
    auto rank = [&](const LanAddress& a) {
        // Ranks: IPv4 on the default-route interface 0, other IPv4 1, IPv6 on it 2, other IPv6 3.
        // stable_sort keeps the system's order within a rank.
        return (a.v6 ? 2 : 0) + (a.interfaceName == defaultRouteInterface ? 0 : 1);
    };
    std::stable_sort(found.begin(), found.end(),
                     [&](const LanAddress& a, const LanAddress& b) { return rank(a) < rank(b); });
    return found;
}

std::string defaultRouteInterfaceOf(std::string_view routeTable)
{
    // Columns: Iface Destination Gateway Flags ...; the default route has
    // destination 00000000.
    std::istringstream lines{std::string(routeTable)};
    std::string line;
    // The first line is dropped unread as the column header.
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination;
        // Lines with fewer than two fields fail the extraction and are skipped. The first default
        // row wins, as in "eth0\t00000000\t..." giving "eth0".
        if (fields >> name >> destination && destination == "00000000")
            return name;
    }
    return {};
}

std::vector<LanAddress> lanAddresses()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    // If the file cannot be read, no interface matches, so the order falls back to family, then
    // system order.
    const std::string routes = readFileText("/proc/net/route").value_or("");
    auto found = lanAddressesOf(list, defaultRouteInterfaceOf(routes));
    ::freeifaddrs(list);
    return found;
}

std::string siteAddress(std::string_view scheme, std::string_view host, int port)
{
    const bool ownPort = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
    const bool v6 = host.find(':') != std::string_view::npos;
    std::string url = std::string(scheme) + "://";
    url += v6 ? "[" + std::string(host) + "]" : std::string(host);
    if (!ownPort)
        url += ":" + std::to_string(port);
    return url + "/";
}

std::string siteAddress(std::string_view scheme, const LanAddress& address, int port)
{
    return siteAddress(scheme, address.text, port);
}

}  // namespace platform
