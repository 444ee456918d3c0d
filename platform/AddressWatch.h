#pragma once
// Tells when the machine's network addresses or routes change (a laptop
// moving between networks, a cable plugged in), without polling: a netlink
// socket subscribed to the kernel's address and route events. Its owner waits
// for the descriptor to become readable (poll, a QSocketNotifier), calls
// drain(), and reads lanAddresses() afresh.
#include "UniqueFd.h"

namespace platform {

class AddressWatch {
public:
    // fd() is -1 when the kernel offers no such socket (the addresses are
    // then read once, and never again).
    AddressWatch();

    int fd() const { return m_fd.get(); }
    // Reads every event waiting, without blocking; true when there was one.
    bool drain();

private:
    UniqueFd m_fd;
};

}  // namespace platform
