#pragma once
// The registry store: one SQLite database holding a tree of keys with typed
// values, shared by several processes (WAL, short transactions, busy timeout).
// Key and value names compare without regard to case (ASCII letters). Roots are
// the signed 32-bit root handles. Paths use "\" between levels; leading and
// trailing "\" are ignored. Value data are raw bytes (text values hold
// code-page bytes, as a desktop registry would).
//
// A store object is shared (open() hands out one per path and process) and
// may be used from any thread: calls are serialised on its one connection.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Apiloft {

class DatabaseWatch;
class SqliteDatabase;
enum class StorePreparation;

constexpr int32_t HKEY_CLASSES_ROOT = static_cast<int32_t>(0x80000000u);
constexpr int32_t HKEY_CURRENT_USER = static_cast<int32_t>(0x80000001u);
constexpr int32_t HKEY_LOCAL_MACHINE = static_cast<int32_t>(0x80000002u);
constexpr int32_t HKEY_USERS = static_cast<int32_t>(0x80000003u);
constexpr int32_t HKEY_CURRENT_CONFIG = static_cast<int32_t>(0x80000005u);

enum ValueKind : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
};

struct StoredValue {
    std::string name;
    uint32_t type = REG_NONE;
    std::string data;  // raw bytes
};

class RegistryStore {
public:
    // $NIMBRA_REGISTRY, else $XDG_CONFIG_HOME/nimbra/registry.db, else
    // ~/.config/nimbra/registry.db.
    static std::string defaultPath();
    // One open store per path and process, shared by every Registry object;
    // it closes when the last holder lets go. Missing folders are made 0700,
    // a missing file is made empty. On failure: nullptr, *reason (when given)
    // says what failed, and ec is device_or_resource_busy when another
    // program held the file locked for longer than the busy timeout (trying
    // again may work), another error when the file cannot be used.
    static std::shared_ptr<RegistryStore> open(const std::string& path, std::error_code& ec,
                                               std::string* reason = nullptr);
    static std::shared_ptr<RegistryStore> openDefault(std::error_code& ec, std::string* reason = nullptr);

    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;
    const std::string& path() const { return m_path; }

    // Every call is one short transaction. Failures return false / nullopt /
    // an empty list; lastError() then names the operation and gives
    // sqlite3_errmsg. A false or nullopt with an empty lastError() means the
    // key or value does not exist (or the root is no predefined root).
    bool createKey(int32_t root, std::string_view path);  // with every missing level
    bool keyExists(int32_t root, std::string_view path);
    std::optional<StoredValue> getValue(int32_t root, std::string_view path, std::string_view name);
    bool setValue(int32_t root, std::string_view path, std::string_view name, uint32_t type,
                  std::string_view data);  // creates missing levels
    bool deleteValue(int32_t root, std::string_view path, std::string_view name);
    bool deleteKey(int32_t root, std::string_view path);  // the key and its whole subtree; never a root
    // Sorted by name; names keep the letter case they were created with.
    std::vector<StoredValue> listValues(int32_t root, std::string_view path);
    std::vector<std::string> listSubkeys(int32_t root, std::string_view path);

    // Bumped whenever this store changes, by this process or by any other one
    // (an inotify watch on the database files). Reading it costs no system call.
    uint64_t generation() const { return m_generation.load(std::memory_order_acquire); }
    // False when changes by other processes cannot be noticed (no inotify
    // watch could be set up); caches must not be trusted then.
    bool noticesOtherProcesses() const;
    // Counts as a change, now, every commit another connection (another
    // process) made that the watch has not finished reporting yet (a busy
    // machine may let it lag): for the moments when a cached read must give
    // what is stored now. While the watch has nothing pending this costs
    // one ioctl; otherwise one pragma on the open connection (SQLite's
    // data_version, which moves once such a commit is visible to readers),
    // no table read. A look that fails counts as a change.
    void catchUp();
    // How many getValue calls reached the database: shows a cache at work.
    uint64_t valueReads() const { return m_valueReads.load(std::memory_order_relaxed); }
    // Waits until generation() differs from seen; false on timeout.
    bool waitForChange(uint64_t seen, std::chrono::milliseconds timeout) const;

    // The failure of this thread's last call on this store; empty when that
    // call succeeded or found nothing.
    std::string lastError() const;
    // Tells this store object from every other one opened in this process,
    // also from one that later takes its place at the same address.
    uint64_t serial() const { return m_serial; }

private:
    class Failure;
    enum class Access { Read, Write };

    explicit RegistryStore(std::string path);
    StorePreparation start(std::string& reason);
    void noteChange();
    void noteChangeByAnotherWriter();
    int64_t dataVersion();

    template <typename Result, typename Body>
    Result transaction(const char* operation, Access access, Result failed, Body body);
    std::optional<int64_t> findKey(int32_t root, std::string_view path);
    int64_t makeKey(int32_t root, std::string_view path);
    std::optional<int64_t> findChild(std::optional<int64_t> parent, std::string_view name);

    std::string m_path;
    uint64_t m_serial;
    std::unique_ptr<SqliteDatabase> m_db;
    std::mutex m_mutex;  // guards m_db

    std::atomic<uint64_t> m_generation{0};
    int64_t m_dataVersion = -1;  // of m_db, at the last catchUp; guarded by m_mutex
    std::atomic<uint64_t> m_valueReads{0};
    mutable std::mutex m_changeMutex;
    mutable std::condition_variable m_changed;
    std::unique_ptr<SqliteDatabase> m_writerProbe;  // used on the watch's thread only
    std::unique_ptr<DatabaseWatch> m_watch;
};

}  // namespace Apiloft
