#pragma once
// The port scanner's probe: tries to listen on a port on every local address,
// as the server would, and says whether the port is busy, why, and what the
// port is known for. One object serves a whole scan.
//
// An unprivileged probe may not bind a port below 1024 (or below the system's
// ip_unprivileged_port_start) whether or not it is in use, so a refusal for
// lack of privileges proves nothing: such a port is busy exactly when the
// kernel's table of listening sockets holds it, and then reads as in use.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ListeningPorts.h"

namespace nimbra::console {

struct BusyPort {
    uint16_t port = 0;
    std::string status;       // the system's text for the listen's failure
    std::string description;  // PortDescription(port)
    int error = 0;            // the listen's errno, which the console words in Chinese

    bool operator==(const BusyPort&) const = default;
};

// 0 when a listening socket could be had on port (it is closed again at
// once), else the errno of the step that failed.
int tryListening(uint16_t port);

// The busy/free rule: the errno the row shows, 0 for a free port.
// heldByListener is asked only for a refusal for lack of privileges.
int busyReason(int listenError, const std::function<bool()>& heldByListener);

class ClsPort {
public:
    using Attempt = std::function<int(uint16_t port)>;
    using TableReader = std::function<ListeningPorts()>;

    // The attempt and the kernel's table are the real ones unless a caller
    // (the rule's tests) hands in others.
    explicit ClsPort(Attempt attempt = tryListening, TableReader readTable = ListeningPorts::read);

    // The row of a busy port, nothing for a free one.
    std::optional<BusyPort> Listen(uint16_t port);

private:
    bool heldByListener(uint16_t port);

    Attempt m_attempt;
    TableReader m_readTable;
    // Read at the scan's first refusal for lack of privileges and kept: the
    // privileged ports come first and follow each other within milliseconds.
    std::optional<ListeningPorts> m_table;
};

}  // namespace nimbra::console
