#pragma once
// The addresses at which other machines of the home network reach this one:
// what the console and the headless start show beside "localhost" (and what a
// phone's camera is handed as a QR code), and the names a certificate for the
// site must hold. Read afresh at every call, since a laptop moves between
// networks.
#include <string>
#include <string_view>
#include <vector>

struct ifaddrs;

namespace platform {

struct LanAddress {
    std::string text;           // "192.168.1.20", "fd00::5"; no brackets, no zone
    bool v6 = false;
    std::string interfaceName;  // "eth0", "wlp2s0"
    bool operator==(const LanAddress&) const = default;
};

// Every address of an interface that is up and not a loopback: IPv4 first,
// then IPv6; within each, the interface of the default route first, then the
// system's order. IPv6 link-local addresses (fe80::/10) are left out: a URL
// would need their zone, which browsers do not take.
std::vector<LanAddress> lanAddresses();

// The same choice over a list the caller holds (getifaddrs' list), with the
// interface that carries the default route ("" when none does).
std::vector<LanAddress> lanAddressesOf(const ifaddrs* list, std::string_view defaultRouteInterface);

// The interface of the IPv4 default route, from the text of /proc/net/route;
// "" when there is none.
std::string defaultRouteInterfaceOf(std::string_view routeTable);

// "http://192.168.1.20:8080/", "https://[fd00::5]/": the port is left out
// when it is the scheme's own (80 for http, 443 for https).
std::string siteAddress(std::string_view scheme, std::string_view host, int port);
std::string siteAddress(std::string_view scheme, const LanAddress& address, int port);

}  // namespace platform
