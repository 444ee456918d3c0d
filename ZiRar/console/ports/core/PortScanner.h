#pragma once
// Probes every port from 1 to 65535 off the window's thread: a few threads
// take the ports in rising order, one probe at a time each, so a full scan
// takes about a second of work and the window never waits on it. Busy ports
// are handed out in port order, once every lower port has been probed.
//
// pause() and stop() act between probes: when they return, the probes in
// flight have ended and no further one starts (until resume(), or at all).
// The destructor stops a running scan. All members are called from one
// thread (the window's); `finished` is called on a probe thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ClsPort.h"

namespace nimbra::console {

class PortScanner {
public:
    static constexpr uint16_t kFirstPort = 1;
    static constexpr uint16_t kLastPort = 65535;
    static constexpr int kProbeThreads = 4;

    // Called once per scan that probed its last port (not after stop()),
    // with the number start() returned for it.
    using Finished = std::function<void(uint64_t scan)>;
    // Makes the probe of each thread (ClsPort() unless a caller says otherwise).
    using ProbeFactory = std::function<ClsPort()>;

    explicit PortScanner(Finished finished = {}, ProbeFactory makeProbe = [] { return ClsPort(); },
                         int threads = kProbeThreads);
    ~PortScanner();
    PortScanner(const PortScanner&) = delete;
    PortScanner& operator=(const PortScanner&) = delete;

    // A new scan from port 1 (a running one is stopped first); its number.
    uint64_t start();
    void pause();
    void resume();
    void stop();

    // Started and neither finished nor stopped.
    bool isRunning() const;
    bool isPaused() const;
    // The lowest port not probed yet, kLastPort + 1 once all are.
    uint32_t frontier() const;
    uint32_t probedCount() const { return m_probed.load(); }
    // The busy ports below the frontier not taken before, in port order.
    std::vector<BusyPort> takeFound();

private:
    void probeLoop();
    std::optional<uint16_t> claimPort();
    void record(uint16_t port, std::optional<BusyPort> row);
    void advanceFrontier();

    Finished m_finished;
    ProbeFactory m_makeProbe;
    const int m_threadCount;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_threads;
    uint64_t m_scan = 0;
    uint32_t m_next = kFirstPort;  // the next port to claim
    uint32_t m_frontier = kFirstPort;
    int m_probing = 0;             // probes in flight
    int m_loops = 0;               // probe threads still in their loop
    bool m_paused = false;
    bool m_stopping = false;
    bool m_complete = false;
    std::unique_ptr<bool[]> m_done;
    std::map<uint16_t, BusyPort> m_found;  // busy ports not taken yet
    std::atomic<uint32_t> m_probed{0};
};

}  // namespace nimbra::console
