/*
 * Implements HostState's shared state. Every getter and setter takes the one mutex. Settings and
 * account tables are held as shared pointers to const snapshots, so a reader keeps the snapshot it
 * got while a later publish only swaps the pointer.
 */
#include "HostState.h"

#include <utility>

#include "HostKeys.h"
#include "Paths.h"
#include "UserTree.h"

namespace nimbra {

namespace {

std::string withSlash(std::string path)
{
    // Adds "/" only when missing: "/opt/n" becomes "/opt/n/", and "/opt/n/" stays as it is.
    if (!path.ends_with('/'))
        path += '/';
    return path;
}

// The program a logon starts: the installed one when this program runs from
// an installed tree (its AppPath, the user's data folder, holds only a link),
// else the one in AppPath.
std::string programPath(const std::string& appPath)
{
    const std::string tree = platform::installedTree();
    // An empty installedTree result means no installed tree, so AppPath is used.
    return (tree.empty() ? appPath : tree) + std::string(kMainProgram);
}

}  // namespace

// The initializers rely on declaration order: ProgramPath reads the already-slashed AppPath
// member, and the two names read SysObj, all declared earlier.
HostState::HostState(std::string appPath)
    : AppPath(withSlash(std::move(appPath))),
      ProgramPath(programPath(AppPath)),
      HostUserName(SysObj.UserName()),
      HostComputerName(SysObj.ComputerName()),
      m_settings(std::make_shared<const ServerSettings>()),
      m_accounts(std::make_shared<const AccountTables>())
{
}

HostState::HostState() : HostState(platform::appPath()) {}

std::shared_ptr<const ServerSettings> HostState::settings() const
{
    std::lock_guard lock(m_mutex);
    return m_settings;
}

void HostState::publishSettings(ServerSettings settings)
{
    // The snapshot is made outside the lock, so the lock covers only the pointer swap.
    auto snapshot = std::make_shared<const ServerSettings>(std::move(settings));
    std::lock_guard lock(m_mutex);
    m_settings = std::move(snapshot);
}

PendingSettings HostState::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_pending;
}

void HostState::setPending(PendingSettings pending)
{
    std::lock_guard lock(m_mutex);
    m_pending = std::move(pending);
}

std::shared_ptr<const AccountTables> HostState::accounts() const
{
    std::lock_guard lock(m_mutex);
    return m_accounts;
}

void HostState::updateAccounts(const std::function<void(AccountTables&)>& edit)
{
    std::lock_guard lock(m_mutex);
    // The copy, edit and publish all run with the mutex held, so edit must not call any HostState
    // member that locks it; std::mutex is not recursive.
    AccountTables tables = *m_accounts;
    edit(tables);
    m_accounts = std::make_shared<const AccountTables>(std::move(tables));
}

SettingsImage HostState::storedImage() const
{
    std::lock_guard lock(m_mutex);
    return m_storedImage;
}

void HostState::setStoredImage(SettingsImage image)
{
    std::lock_guard lock(m_mutex);
    m_storedImage = std::move(image);
}

std::shared_ptr<UserDb> HostState::userDb() const
{
    std::lock_guard lock(m_mutex);
    return m_userDb;
}

void HostState::setUserDb(std::shared_ptr<UserDb> db)
{
    std::lock_guard lock(m_mutex);
    m_userDb = std::move(db);
}

}  // namespace nimbra
