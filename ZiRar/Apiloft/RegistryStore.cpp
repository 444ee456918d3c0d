#include "RegistryStore.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "DatabaseWatch.h"
#include "Diagnostics.h"
#include "KeyPath.h"
#include "Paths.h"
#include "RegistrySchema.h"
#include "SqliteDatabase.h"

namespace Apiloft {

// Thrown inside a transaction's body; the transaction rolls back and the text
// becomes lastError(). Never leaves this file.
class RegistryStore::Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace {

std::string configHome()
{
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config";
}

// Each thread learns about its own calls only, whatever other threads do.
thread_local const RegistryStore* t_failedStore = nullptr;
thread_local std::string t_lastError;

std::atomic<uint64_t> g_nextSerial{1};

std::string describeKey(int32_t root, std::string_view path)
{
    const RootKey* rootKey = findRootKey(root);
    std::string text = rootKey ? std::string(rootKey->name) : "root " + std::to_string(root);
    const std::string levels = normalizeKeyPath(path);
    return levels.empty() ? text : text + "\\" + levels;
}

// The default folder is ours alone, so it is made private; a folder that the
// user named with NIMBRA_REGISTRY is used as it is, only missing levels are made.
bool prepareFolder(const std::string& path, std::error_code& ec)
{
    const char* explicitPath = std::getenv("NIMBRA_REGISTRY");
    if (!(explicitPath && *explicitPath) && path == RegistryStore::defaultPath())
        return platform::ensurePrivateFolder(platform::parentFolder(path), ec);
    if (platform::MakePath(path))
        return true;
    ec = std::error_code(errno, std::generic_category());
    return false;
}

}  // namespace

std::string RegistryStore::defaultPath()
{
    if (const char* explicitPath = std::getenv("NIMBRA_REGISTRY"); explicitPath && *explicitPath)
        return explicitPath;
    return configHome() + "/nimbra/registry.db";
}

std::shared_ptr<RegistryStore> RegistryStore::open(const std::string& path, std::error_code& ec,
                                                   std::string* reason)
{
    static std::mutex openMutex;
    static std::map<std::string, std::weak_ptr<RegistryStore>> openStores;

    ec.clear();
    std::lock_guard lock(openMutex);
    if (auto existing = openStores[path].lock())
        return existing;

    std::shared_ptr<RegistryStore> store(new RegistryStore(path));
    std::string why;
    if (!prepareFolder(path, ec))
        why = "cannot make the registry folder " + platform::parentFolder(path) + ": " +
              platform::systemReason(ec.value());
    else if (const StorePreparation prepared = store->start(why); prepared != StorePreparation::Ready)
        ec = std::make_error_code(prepared == StorePreparation::Locked ? std::errc::device_or_resource_busy
                                                                      : std::errc::io_error);
    if (!why.empty()) {
        if (reason)
            *reason = why;
        return nullptr;
    }
    openStores[path] = store;
    return store;
}

std::shared_ptr<RegistryStore> RegistryStore::openDefault(std::error_code& ec, std::string* reason)
{
    return open(defaultPath(), ec, reason);
}

RegistryStore::RegistryStore(std::string path)
    : m_path(std::move(path)), m_serial(g_nextSerial.fetch_add(1)), m_db(std::make_unique<SqliteDatabase>())
{
}

RegistryStore::~RegistryStore() = default;

StorePreparation RegistryStore::start(std::string& reason)
{
    if (!m_db->open(m_path)) {
        reason = m_db->error("opening the registry store " + m_path);
        return StorePreparation::Unusable;
    }
    if (const StorePreparation prepared = prepareRegistryDatabase(*m_db, m_path, reason);
        prepared != StorePreparation::Ready)
        return prepared;
    // What later looks compare with; nothing is cached before open() returns.
    m_dataVersion = dataVersion();
    // The watch starts once the store is ready: its probe connection would
    // otherwise hold the lock that switching to WAL needs. Nothing is cached
    // before open() returns, so a change made meanwhile cannot be missed.
    m_watch = std::make_unique<DatabaseWatch>(m_path, [this] { noteChangeByAnotherWriter(); });
    if (!m_watch->active())
        platform::report(platform::thisProgram(),
                         m_watch->failure() + "; registry reads are not cached, so every read asks the store.");
    return StorePreparation::Ready;
}

void RegistryStore::noteChange()
{
    {
        std::lock_guard lock(m_changeMutex);
        m_generation.fetch_add(1, std::memory_order_acq_rel);
    }
    m_changed.notify_all();
}

void RegistryStore::noteChangeByAnotherWriter()
{
    // A writer appends its commit to the log (which is what the watch sees)
    // before it publishes the commit to readers; a read in between would be
    // cached as current. It lets go of the write lock only after publishing,
    // so taking that lock once waits for exactly that.
    if (!m_writerProbe) {
        m_writerProbe = std::make_unique<SqliteDatabase>();
        if (m_writerProbe->open(m_path))
            m_writerProbe->exec(kBusyTimeoutPragma);
    }
    if (m_writerProbe->exec("BEGIN IMMEDIATE"))
        m_writerProbe->exec("ROLLBACK");
    noteChange();
}

// -1 when it cannot be read. The caller holds m_mutex, or no other thread
// has the store yet.
int64_t RegistryStore::dataVersion()
{
    auto version = m_db->prepare("PRAGMA data_version");
    return version.valid() && version.step() ? version.columnInt(0) : -1;
}

void RegistryStore::catchUp()
{
    // Every commit a read could see now has been counted already, unless the
    // watch has one still to report; only then is the database asked.
    if (m_watch && m_watch->active() && !m_watch->changesPending())
        return;
    std::lock_guard lock(m_mutex);
    const int64_t now = dataVersion();
    // The generation moves before the lock goes: another thread that looks
    // next and finds the version unchanged must find its cache dropped too.
    if (now < 0 || now != m_dataVersion)
        noteChange();
    m_dataVersion = now;
}

bool RegistryStore::noticesOtherProcesses() const
{
    return m_watch && m_watch->active();
}

bool RegistryStore::waitForChange(uint64_t seen, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_changeMutex);
    return m_changed.wait_for(lock, timeout, [&] { return generation() != seen; });
}

std::string RegistryStore::lastError() const
{
    return t_failedStore == this ? t_lastError : std::string();
}

template <typename Result, typename Body>
Result RegistryStore::transaction(const char* operation, Access access, Result failed, Body body)
{
    std::lock_guard lock(m_mutex);
    t_failedStore = nullptr;
    // A writer takes the write lock at once: upgrading a read transaction
    // later could fail with SQLITE_BUSY without the busy timeout applying.
    if (!m_db->exec(access == Access::Write ? "BEGIN IMMEDIATE" : "BEGIN")) {
        t_failedStore = this;
        t_lastError = m_db->error(operation);
        return failed;
    }
    try {
        Result result = body();
        if (!m_db->exec("COMMIT"))
            throw Failure(m_db->error("commit"));
        if (access == Access::Write)
            noteChange();
        return result;
    } catch (const Failure& failure) {
        m_db->exec("ROLLBACK");
        t_failedStore = this;
        t_lastError = std::string(operation) + ": " + failure.what();
        return failed;
    }
}

std::optional<int64_t> RegistryStore::findChild(std::optional<int64_t> parent, std::string_view name)
{
    auto query = parent ? m_db->prepare("SELECT id FROM reg_keys WHERE parent = ?1 AND name = ?2")
                        : m_db->prepare("SELECT id FROM reg_keys WHERE parent IS NULL AND name = ?2");
    if (parent)
        query.bind(1, *parent);
    query.bindText(2, name);
    if (query.step())
        return query.columnInt(0);
    if (!query.ok())
        throw Failure(m_db->error("looking up key \"" + std::string(name) + "\""));
    return std::nullopt;
}

std::optional<int64_t> RegistryStore::findKey(int32_t root, std::string_view path)
{
    const RootKey* rootKey = findRootKey(root);
    if (!rootKey)
        return std::nullopt;
    std::optional<int64_t> id = findChild(std::nullopt, rootKey->name);
    for (std::string_view level : splitKeyPath(path)) {
        if (!id)
            break;
        id = findChild(id, level);
    }
    return id;
}

int64_t RegistryStore::makeKey(int32_t root, std::string_view path)
{
    const RootKey* rootKey = findRootKey(root);
    if (!rootKey)
        throw Failure("no such root key " + std::to_string(root));
    std::optional<int64_t> parent;
    std::vector<std::string_view> levels = splitKeyPath(path);
    levels.insert(levels.begin(), rootKey->name);
    for (std::string_view level : levels) {
        std::optional<int64_t> id = findChild(parent, level);
        if (!id) {
            auto insert = m_db->prepare("INSERT INTO reg_keys(parent, name) VALUES(?1, ?2) RETURNING id");
            if (parent)
                insert.bind(1, *parent);
            else
                insert.bindNull(1);
            insert.bindText(2, level);
            if (!insert.step())
                throw Failure(m_db->error("creating key \"" + std::string(level) + "\""));
            id = insert.columnInt(0);
        }
        parent = id;
    }
    return *parent;
}

bool RegistryStore::createKey(int32_t root, std::string_view path)
{
    const std::string what = "create key " + describeKey(root, path);
    return transaction(what.c_str(), Access::Write, false, [&] {
        makeKey(root, path);
        return true;
    });
}

bool RegistryStore::keyExists(int32_t root, std::string_view path)
{
    return transaction("look up key", Access::Read, false, [&] { return findKey(root, path).has_value(); });
}

std::optional<StoredValue> RegistryStore::getValue(int32_t root, std::string_view path, std::string_view name)
{
    using Result = std::optional<StoredValue>;
    m_valueReads.fetch_add(1, std::memory_order_relaxed);
    return transaction("read value", Access::Read, Result(), [&]() -> Result {
        const std::optional<int64_t> key = findKey(root, path);
        if (!key)
            return std::nullopt;
        auto query = m_db->prepare("SELECT name, type, data FROM reg_values WHERE key = ?1 AND name = ?2");
        query.bind(1, *key);
        query.bindText(2, name);
        if (query.step())
            return StoredValue{query.columnText(0), static_cast<uint32_t>(query.columnInt(1)), query.columnBlob(2)};
        if (!query.ok())
            throw Failure(m_db->error("value \"" + std::string(name) + "\""));
        return std::nullopt;
    });
}

bool RegistryStore::setValue(int32_t root, std::string_view path, std::string_view name, uint32_t type,
                             std::string_view data)
{
    const std::string what = "set value \"" + std::string(name) + "\" of " + describeKey(root, path);
    return transaction(what.c_str(), Access::Write, false, [&] {
        const int64_t key = makeKey(root, path);
        // An existing value keeps the spelling of its name, as on the desktop.
        auto upsert = m_db->prepare(
            "INSERT INTO reg_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
            "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
        upsert.bind(1, key);
        upsert.bindText(2, name);
        upsert.bind(3, type);
        upsert.bindBlob(4, data);
        upsert.step();
        if (!upsert.ok())
            throw Failure(m_db->error("writing the value"));
        return true;
    });
}

bool RegistryStore::deleteValue(int32_t root, std::string_view path, std::string_view name)
{
    const std::string what = "delete value \"" + std::string(name) + "\" of " + describeKey(root, path);
    return transaction(what.c_str(), Access::Write, false, [&] {
        const std::optional<int64_t> key = findKey(root, path);
        if (!key)
            return false;
        auto erase = m_db->prepare("DELETE FROM reg_values WHERE key = ?1 AND name = ?2");
        erase.bind(1, *key);
        erase.bindText(2, name);
        erase.step();
        if (!erase.ok())
            throw Failure(m_db->error("deleting the value"));
        return m_db->changes() > 0;
    });
}

bool RegistryStore::deleteKey(int32_t root, std::string_view path)
{
    const std::string what = "delete key " + describeKey(root, path);
    return transaction(what.c_str(), Access::Write, false, [&] {
        if (splitKeyPath(path).empty())
            throw Failure("a root key cannot be deleted");
        const std::optional<int64_t> key = findKey(root, path);
        if (!key)
            return false;
        // Sub-keys and values go with it through the ON DELETE CASCADE references.
        auto erase = m_db->prepare("DELETE FROM reg_keys WHERE id = ?1");
        erase.bind(1, *key);
        erase.step();
        if (!erase.ok())
            throw Failure(m_db->error("deleting the key"));
        return true;
    });
}

std::vector<StoredValue> RegistryStore::listValues(int32_t root, std::string_view path)
{
    using Result = std::vector<StoredValue>;
    return transaction("list values", Access::Read, Result(), [&] {
        Result values;
        const std::optional<int64_t> key = findKey(root, path);
        if (!key)
            return values;
        auto query = m_db->prepare("SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY name");
        query.bind(1, *key);
        while (query.step())
            values.push_back({query.columnText(0), static_cast<uint32_t>(query.columnInt(1)), query.columnBlob(2)});
        if (!query.ok())
            throw Failure(m_db->error("values of " + describeKey(root, path)));
        return values;
    });
}

std::vector<std::string> RegistryStore::listSubkeys(int32_t root, std::string_view path)
{
    using Result = std::vector<std::string>;
    return transaction("list sub-keys", Access::Read, Result(), [&] {
        Result names;
        const std::optional<int64_t> key = findKey(root, path);
        if (!key)
            return names;
        auto query = m_db->prepare("SELECT name FROM reg_keys WHERE parent = ?1 ORDER BY name");
        query.bind(1, *key);
        while (query.step())
            names.push_back(query.columnText(0));
        if (!query.ok())
            throw Failure(m_db->error("sub-keys of " + describeKey(root, path)));
        return names;
    });
}

}  // namespace Apiloft
