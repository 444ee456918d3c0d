#pragma once
// The server host's shared state, in one place: the program's folder, the
// registry and system objects, the working settings (an immutable snapshot
// swapped whole by every load), the pending settings the console edits, the
// account tables (a snapshot as well), ExpNumber, and the services the
// request path uses (authentication, run lists, diary, workers). The connection
// manager and the console hold a reference and call the host functions
// (HostSettings.h, HostAccounts.h, HostDrivers.h, HostDiary.h) on it.
// Problems go to the diagnostics sink (Diagnostics.h), which the console
// subscribes to. Every member function is thread-safe.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "AccountTables.h"
#include "Authenticator.h"
#include "Diary.h"
#include "Registry.h"
#include "RunListCache.h"
#include "ServerSettings.h"
#include "SettingsStore.h"
#include "System.h"
#include "UserDb.h"
#include "WorkerPool.h"

namespace nimbra {

class HostState {
public:
    // appPath ends in "/" (one is added when missing). The program started
    // at logon (ProgramPath) is appPath + "nimbra", or the installed program
    // when this one runs from an installed tree.
    explicit HostState(std::string appPath);
    HostState();  // platform::appPath(): NIMBRA_HOME or the program's folder
    HostState(const HostState&) = delete;
    HostState& operator=(const HostState&) = delete;

    std::string AppPath;
    std::string ProgramPath;
    Apiloft::Registry RegObj;
    Apiloft::System SysObj;
    std::string HostUserName;
    std::string HostComputerName;
    std::atomic<int32_t> ExpNumber{0};
    // The port HTTPS listens on while the site serves it, else 0: set by the
    // connection manager at start and stop, read by a request that may be
    // sent over to HTTPS.
    std::atomic<uint16_t> HttpsListeningPort{0};

    std::shared_ptr<const ServerSettings> settings() const;
    void publishSettings(ServerSettings settings);
    PendingSettings pending() const;
    void setPending(PendingSettings pending);
    std::shared_ptr<const AccountTables> accounts() const;
    // Copies the tables, lets edit change the copy and publishes it, as one
    // step, so two reloads cannot undo each other.
    void updateAccounts(const std::function<void(AccountTables&)>& edit);

    // The values as last loaded or saved, so the exit can tell a change.
    SettingsImage storedImage() const;
    void setStoredImage(SettingsImage image);

    std::shared_ptr<UserDb> userDb() const;
    void setUserDb(std::shared_ptr<UserDb> db);

    Authenticator& authenticator() { return m_authenticator; }
    RunListCache& runLists() { return m_runLists; }
    Diary& diary() { return m_diary; }
    // Where work that must leave the event loops runs (AwaitJob.h): password
    // verifications and whole-file scans.
    WorkerPool& workers() { return m_workers; }
    static constexpr size_t kWorkerThreads = 4;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const ServerSettings> m_settings;
    PendingSettings m_pending;
    std::shared_ptr<const AccountTables> m_accounts;
    SettingsImage m_storedImage;
    std::shared_ptr<UserDb> m_userDb;
    Authenticator m_authenticator;
    RunListCache m_runLists;
    Diary m_diary;
    // Last, so it is destroyed first: its jobs use everything above.
    WorkerPool m_workers{kWorkerThreads};
};

}  // namespace nimbra
