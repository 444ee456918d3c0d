#pragma once
// A TCP socket listening on every local address, as the server listens and as
// the console's port probe tries to: dual-stack [::] with IPv6-only off, so
// IPv4 and IPv6 are taken together, and 0.0.0.0 where IPv6 is missing.
// SO_REUSEADDR is set, so connections left in TIME_WAIT do not count; on
// Linux it never lets two listeners share a port. No SO_REUSEPORT, so a port
// that anything else listens on is refused instead of shared.
#include <cstdint>
#include <functional>

#include "UniqueFd.h"

namespace platform {

// The listening descriptor (non-blocking, close-on-exec), or none with the
// errno of the failed step in `error` (EADDRINUSE, EACCES, ...). configure,
// when given, sets the caller's own options on the fresh socket before bind.
UniqueFd listenOnEveryAddress(uint16_t port, int& error, const std::function<void(int fd)>& configure = {});

}  // namespace platform
