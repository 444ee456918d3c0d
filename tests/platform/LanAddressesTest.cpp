/*
 * Checks the LAN address helpers. lanAddressesOf filters and orders a getifaddrs-style list, given
 * the name of the default-route interface. defaultRouteInterfaceOf takes that name from route
 * table text, and siteAddress builds a URL. Hand-built lists from InterfaceList keep most results
 * independent of the machine; only the last test reads the real machine's addresses.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <deque>

#include <gtest/gtest.h>

#include "LanAddresses.h"

namespace {

// A getifaddrs-shaped list built from texts, owning its entries.
class InterfaceList {
public:
    // Appends one entry; its address text is parsed as IPv4 first, then as IPv6, and the test
    // fails if neither parses. Flags default to IFF_UP.
    InterfaceList& add(const char* name, const char* address, unsigned flags = IFF_UP)
    {
        // A deque keeps element addresses stable across emplace_back, so the ifa_addr and ifa_next
        // pointers stored earlier stay valid as entries are added.
        auto& storage = m_addresses.emplace_back();
        if (inet_pton(AF_INET, address, &reinterpret_cast<sockaddr_in&>(storage).sin_addr) == 1) {
            storage.ss_family = AF_INET;
        } else {
            EXPECT_EQ(inet_pton(AF_INET6, address, &reinterpret_cast<sockaddr_in6&>(storage).sin6_addr), 1)
                << address;
            storage.ss_family = AF_INET6;
        }
        ifaddrs& entry = m_entries.emplace_back();
        // The name must outlive the list; the string literals the tests pass do.
        entry.ifa_name = const_cast<char*>(name);
        entry.ifa_flags = flags;
        entry.ifa_addr = reinterpret_cast<sockaddr*>(&storage);
        // Links the previous entry to this one; the new entry's ifa_next stays null from
        // value-initialisation and so ends the list.
        if (m_entries.size() > 1)
            m_entries[m_entries.size() - 2].ifa_next = &entry;
        return *this;
    }
    // Null for an empty list, as getifaddrs would give.
    const ifaddrs* head() const { return m_entries.empty() ? nullptr : &m_entries.front(); }

private:
    std::deque<ifaddrs> m_entries;
    std::deque<sockaddr_storage> m_addresses;
};

std::vector<std::string> texts(const std::vector<platform::LanAddress>& addresses)
{
    std::vector<std::string> out;
    for (const auto& a : addresses)
        out.push_back(a.text);
    return out;
}

}  // namespace

TEST(LanAddresses, ShowsWhatOtherMachinesCanReachWithTheDefaultRouteFirst)
{
    InterfaceList list;
    list.add("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK)
        .add("lo", "::1", IFF_UP | IFF_LOOPBACK)
        .add("docker0", "172.17.0.1")
        .add("docker0", "fe80::42:acff:fe11:1")
        .add("wlan0", "fd00::5")
        .add("wlan0", "192.168.1.20")
        .add("wlan0", "fe80::1")
        .add("eth1", "10.0.0.7", 0)  // down
        .add("wlan0", "2001:db8::20");
    EXPECT_EQ(texts(platform::lanAddressesOf(list.head(), "wlan0")),
              (std::vector<std::string>{"192.168.1.20", "172.17.0.1", "fd00::5", "2001:db8::20"}));
    // With no default-route name, list order holds within each family.
    EXPECT_EQ(texts(platform::lanAddressesOf(list.head(), "")),
              (std::vector<std::string>{"172.17.0.1", "192.168.1.20", "fd00::5", "2001:db8::20"}));
    // Index 2 is fd00::5, so it must be flagged as IPv6.
    EXPECT_TRUE(platform::lanAddressesOf(list.head(), "wlan0")[2].v6);
}

TEST(LanAddresses, AnEntryWithoutAnAddressOrListedTwiceIsShownOnce)
{
    InterfaceList list;
    list.add("eth0", "192.168.0.2").add("eth0", "192.168.0.2");
    ifaddrs bare{};
    bare.ifa_name = const_cast<char*>("tun0");
    bare.ifa_flags = IFF_UP;
    const_cast<ifaddrs*>(list.head())->ifa_next->ifa_next = &bare;
    EXPECT_EQ(texts(platform::lanAddressesOf(list.head(), "eth0")), (std::vector<std::string>{"192.168.0.2"}));
    // A null list gives an empty result.
    EXPECT_TRUE(platform::lanAddressesOf(nullptr, "").empty());
}

TEST(LanAddresses, TheDefaultRouteIsTheRouteToEverywhere)
{
    const char* table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
    // Only wlan0's row has Destination 00000000, the route to everywhere, so wlan0 is chosen.
    EXPECT_EQ(platform::defaultRouteInterfaceOf(table), "wlan0");
    // A header with no rows, or no text at all, yields an empty name.
    EXPECT_EQ(platform::defaultRouteInterfaceOf("Iface\tDestination\n"), "");
    EXPECT_EQ(platform::defaultRouteInterfaceOf(""), "");
}

TEST(LanAddresses, SiteAddressesBracketIPv6AndLeaveOutTheSchemesOwnPort)
{
    struct Case {
        const char* scheme;
        const char* host;
        int port;
        const char* url;
    };
    // Port 80 is left out only for http and 443 only for https; IPv6 hosts get square brackets.
    const Case cases[] = {
        {"http", "192.168.1.20", 80, "http://192.168.1.20/"},
        {"http", "192.168.1.20", 8080, "http://192.168.1.20:8080/"},
        {"http", "fd00::5", 80, "http://[fd00::5]/"},
        {"https", "fd00::5", 8443, "https://[fd00::5]:8443/"},
        {"https", "localhost", 443, "https://localhost/"},
        {"https", "localhost", 80, "https://localhost:80/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(platform::siteAddress(c.scheme, c.host, c.port), c.url);
    }
}

TEST(LanAddresses, TheMachinesOwnListHoldsNoLoopbackAndNoLinkLocalAddress)
{
    // Runs on the real machine, so only rules that hold for any list are checked; an empty list
    // passes.
    for (const auto& address : platform::lanAddresses()) {
        SCOPED_TRACE(address.text);
        EXPECT_NE(address.text, "127.0.0.1");
        EXPECT_NE(address.text, "::1");
        EXPECT_FALSE(address.text.starts_with("fe80"));
        // v6 must agree with whether the text contains a colon.
        EXPECT_EQ(address.v6, address.text.find(':') != std::string::npos);
    }
}
