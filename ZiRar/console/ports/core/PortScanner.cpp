/*
 * Scans ports from kFirstPort to kLastPort on several threads. Each thread builds its own ClsPort,
 * repeatedly claims the next unclaimed port and records the result under one mutex. The frontier
 * is the lowest port not yet done. takeFound releases only rows below the frontier, so callers
 * receive them in port order with no gaps even though probes finish out of order. pause, resume
 * and stop signal the threads through one condition variable. The last thread to exit calls the
 * finished callback with the scan id when every port was done and no stop was asked.
 */
#include "PortScanner.h"

#include <algorithm>

namespace nimbra::console {

PortScanner::PortScanner(Finished finished, ProbeFactory makeProbe, int threads)
    : m_finished(std::move(finished)), m_makeProbe(std::move(makeProbe)), m_threadCount(std::max(1, threads)),
      m_done(std::make_unique<bool[]>(kLastPort + 2))
{
}

PortScanner::~PortScanner() { stop(); }

uint64_t PortScanner::start()
{
    // Any earlier threads are joined before the state is reset, so no old probe can write into the
    // new scan.
    stop();
    std::lock_guard lock(m_mutex);
    // Each start gets a new id, so a completion report from an earlier scan can be told apart.
    ++m_scan;
    m_next = kFirstPort;
    m_frontier = kFirstPort;
    m_paused = m_stopping = m_complete = false;
    std::fill_n(m_done.get(), kLastPort + 2, false);
    m_found.clear();
    m_probed = 0;
    m_loops = m_threadCount;
    for (int i = 0; i < m_threadCount; ++i)
        m_threads.emplace_back([this] { probeLoop(); });
    return m_scan;
}

void PortScanner::pause()
{
    std::unique_lock lock(m_mutex);
    m_paused = true;
    // pause returns only once every claimed port has been recorded. After that no probe is running
    // until resume.
    m_changed.wait(lock, [this] { return m_probing == 0; });
}

void PortScanner::resume()
{
    {
        std::lock_guard lock(m_mutex);
        m_paused = false;
    }
    m_changed.notify_all();
}

void PortScanner::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

bool PortScanner::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return !m_threads.empty() && !m_stopping && !m_complete;
}

bool PortScanner::isPaused() const
{
    std::lock_guard lock(m_mutex);
    return m_paused && m_probing == 0;
}

uint32_t PortScanner::frontier() const
{
    std::lock_guard lock(m_mutex);
    return m_frontier;
}

std::vector<BusyPort> PortScanner::takeFound()
{
    std::lock_guard lock(m_mutex);
    std::vector<BusyPort> rows;
    // Example: with ports 1 to 9 and 11 done, and 10 still probing, the frontier is 10. Rows up to
    // 9 are taken, and 11 waits until 10 is recorded.
    while (!m_found.empty() && m_found.begin()->first < m_frontier) {
        rows.push_back(std::move(m_found.begin()->second));
        m_found.erase(m_found.begin());
    }
    return rows;
}

std::optional<uint16_t> PortScanner::claimPort()
{
    std::unique_lock lock(m_mutex);
    // Paused threads block here until resume or stop, so stop also wakes a paused scan.
    m_changed.wait(lock, [this] { return !m_paused || m_stopping; });
    if (m_stopping || m_next > kLastPort)
        return std::nullopt;
    ++m_probing;
    // The port is claimed and counted as in flight in the same locked step, which is what pause
    // waits on.
    return static_cast<uint16_t>(m_next++);
}

void PortScanner::record(uint16_t port, std::optional<BusyPort> row)
{
    {
        std::lock_guard lock(m_mutex);
        --m_probing;
        m_done[port] = true;
        if (row)
            m_found.emplace(port, std::move(*row));
        advanceFrontier();
    }
    ++m_probed;
    m_changed.notify_all();
}

void PortScanner::advanceFrontier()
{
    // The frontier moves past every consecutive finished port and ends at kLastPort + 1 once all
    // are done.
    while (m_frontier <= kLastPort && m_done[m_frontier])
        ++m_frontier;
}

void PortScanner::probeLoop()
{
    ClsPort probe = m_makeProbe();
    while (const auto port = claimPort())
        record(*port, probe.Listen(*port));
    uint64_t finishedScan = 0;
    {
        std::lock_guard lock(m_mutex);
        // The last loop out reports a scan that reached its end.
        if (--m_loops == 0 && !m_stopping && m_frontier > kLastPort) {
            m_complete = true;
            finishedScan = m_scan;
        }
    }
    // The callback is made after the lock is released.
    if (finishedScan != 0 && m_finished)
        m_finished(finishedScan);
}

}  // namespace nimbra::console
