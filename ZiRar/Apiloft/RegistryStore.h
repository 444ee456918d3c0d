#pragma once
// The registry store: one SQLite database holding a tree of keys with typed
// values, shared by several processes (WAL, short transactions, busy timeout).
// Key and value names compare without regard to case (ASCII letters). Roots are
// the signed 32-bit root handles. Paths use "\" between levels; leading and
// trailing "\" are ignored. Value data are raw bytes (text values hold
// code-page bytes, as a desktop registry would).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

struct sqlite3;

namespace Apiloft {

constexpr int32_t HKEY_CLASSES_ROOT = static_cast<int32_t>(0x80000000u);
constexpr int32_t HKEY_CURRENT_USER = static_cast<int32_t>(0x80000001u);
constexpr int32_t HKEY_LOCAL_MACHINE = static_cast<int32_t>(0x80000002u);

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
    // One open store per path and process, shared by every Registry object.
    static std::shared_ptr<RegistryStore> open(const std::string& path, std::error_code& ec);
    static std::shared_ptr<RegistryStore> openDefault(std::error_code& ec);

    ~RegistryStore();
    const std::string& path() const { return m_path; }

    // Every call is one short transaction. Failures return false / nullopt and
    // set lastError() to the operation and sqlite3_errmsg.
    bool createKey(int32_t root, std::string_view path);
    bool keyExists(int32_t root, std::string_view path);
    std::optional<StoredValue> getValue(int32_t root, std::string_view path, std::string_view name);
    bool setValue(int32_t root, std::string_view path, std::string_view name, uint32_t type,
                  std::string_view data);  // creates missing levels
    bool deleteValue(int32_t root, std::string_view path, std::string_view name);
    bool deleteKey(int32_t root, std::string_view path);  // the key and its whole subtree
    std::vector<StoredValue> listValues(int32_t root, std::string_view path);
    std::vector<std::string> listSubkeys(int32_t root, std::string_view path);

    // Bumped whenever this store changes, by this process or by any other one
    // (an inotify watch on the database files). Reading it costs no system call.
    uint64_t generation() const;

    std::string lastError() const;

private:
    explicit RegistryStore(std::string path);
    std::string m_path;
    sqlite3* m_db = nullptr;
    mutable std::mutex m_mutex;
    std::string m_lastError;
    struct ChangeWatch;
    std::unique_ptr<ChangeWatch> m_watch;
};

}  // namespace Apiloft
