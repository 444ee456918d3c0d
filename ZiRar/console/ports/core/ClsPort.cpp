/*
 * Probes a port and turns the result into a row. tryListening makes the real listen attempt,
 * busyReason applies the rule for permission refusals, and ClsPort joins these with a kernel
 * listener table that is read once and kept, plus the port's description.
 */
#include "ClsPort.h"

#include <cerrno>

#include "Diagnostics.h"
#include "ListenSocket.h"
#include "PortDescription.h"

namespace nimbra::console {

int tryListening(uint16_t port)
{
    int error = 0;
    platform::listenOnEveryAddress(port, error);
    return error;
}

int busyReason(int listenError, const std::function<bool()>& heldByListener)
{
    // Any failure other than a permission refusal is reported unchanged. A success of 0 also
    // passes through here as a free port.
    if (listenError != EACCES && listenError != EPERM)
        return listenError;
    // A permission refusal counts as in use only if the kernel table shows a listener. Otherwise
    // the port counts as free.
    return heldByListener() ? EADDRINUSE : 0;
}

ClsPort::ClsPort(Attempt attempt, TableReader readTable)
    : m_attempt(std::move(attempt)), m_readTable(std::move(readTable))
{
}

std::optional<BusyPort> ClsPort::Listen(uint16_t port)
{
    const int reason = busyReason(m_attempt(port), [&] { return heldByListener(port); });
    if (reason == 0)
        return std::nullopt;
    return BusyPort{port, platform::systemReason(reason), std::string(PortDescription(port)), reason};
}

bool ClsPort::heldByListener(uint16_t port)
{
    // The table is read on the first privileged refusal and reused for the rest of the scan.
    if (!m_table)
        m_table = m_readTable();
    return m_table->holds(port);
}

}  // namespace nimbra::console
