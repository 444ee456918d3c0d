#pragma once
// The TCP ports on which the kernel holds a listening socket, from its
// tables /proc/net/tcp (IPv4) and /proc/net/tcp6 (IPv6): the rows in state
// 0A (LISTEN). The scanner asks them about ports that an unprivileged probe
// may not bind, where its own attempt cannot tell busy from free.
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbra::console {

class ListeningPorts {
public:
    // Both tables of this network namespace; a table that cannot be read
    // adds nothing.
    static ListeningPorts read();

    // Adds the listening rows of one table's text (heading line included).
    void addTable(std::string_view text);
    bool holds(uint16_t port) const { return m_ports.test(port); }

private:
    std::bitset<65536> m_ports;
};

}  // namespace nimbra::console
