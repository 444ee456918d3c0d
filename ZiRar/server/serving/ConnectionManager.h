#pragma once
// The server's TCP side: one listening socket (two with HTTPS), several event
// loops that all accept from it, and the connection slots. Start loads the
// settings and listens; stop closes every socket and winds every connection down (their
// handlers are released on the way, leaving their diary lines). The console
// and the headless start call only StartServer, StopServer and status().
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FolderLock.h"
#include "HostState.h"
#include "Listener.h"
#include "ServerStatus.h"
#include "SlotTable.h"
#include "StartFailure.h"

namespace nimbra {

class ConnectionManager {
public:
    explicit ConnectionManager(HostState& host);
    ~ConnectionManager();
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Loads the settings (first run included), locks the temporary folder and
    // listens on the Port setting. False with *error when it cannot serve; a
    // running server is stopped and started again.
    bool StartServer(std::string* error = nullptr);
    void StopServer();
    // Why the last StartServer failed (Cause::None after a good start).
    StartFailure lastStartFailure() const;
    // Why HTTPS, asked for, does not listen beside the site the last
    // StartServer started (Cause::None when it listens or was not asked for).
    HttpsFailure lastHttpsFailure() const;

    bool ServerRunning() const { return m_running.load(); }
    ServerStatus status() const;
    // The folder of the requests' temporary files while running.
    std::string tmpPath() const;

    // Event loops: NIMBRA_THREADS when set, else one per core.
    static int loopCount();

    // HTTPS's daily check while it listens (a timer calls it): prepares it
    // again from the settings it started with, so a certificate near its
    // end or made for addresses the machine no longer has is issued anew,
    // and an administrator's renewed files are read. New connections take
    // the new context; true when it was swapped. A failure keeps the
    // context in use and is reported once.
    bool recheckHttps();
    static constexpr std::chrono::hours kHttpsCheckInterval{24};

private:
    struct Loop;
    struct Door;
    void startLoops(int listenFd, int httpsFd, int count);
    platform::UniqueFd startHttps(const ServerSettings& settings, struct ServingContext& context);
    void awaitHttpsCheck(Loop& loop);
    static void awaitOpenFileSweep(Loop& loop);
    static void awaitConnections(Door& door, Loop& loop, const ServingContext& context);
    static void acceptPending(Door& door, Loop& loop, const ServingContext& context);

    HostState& m_host;
    SlotTable m_slots;
    ServerCounters m_counters;
    FolderLock m_tmpLock;
    mutable std::mutex m_mutex;  // start, stop and the fields below
    std::vector<std::unique_ptr<Loop>> m_loops;
    struct Serving;
    std::unique_ptr<Serving> m_serving;
    std::atomic<bool> m_running{false};
    StartFailure m_startFailure;
    HttpsFailure m_httpsFailure;
};

}  // namespace nimbra
