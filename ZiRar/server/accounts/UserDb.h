#pragma once
// The account database: a SQLite file with the tables Operator (name,
// password) and Authorization (authname, authpass), made when missing.
// Rows are kept in table order (rowid), so row k of a console list is entry k
// of the host's copy is row k of the table; adding appends, deleting closes
// the gap. Passwords are stored only as Argon2id hashes. Thread-safe.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace nimbra {

enum class AccountTable { Operator, Authorization };

struct StoredAccount {
    std::string name;
    std::string password;  // an Argon2id hash (a clear text only if it could not be hashed)
};

class UserDb {
public:
    // Creates the folders, the file and the tables when missing. nullptr with
    // *error giving the cause when the file cannot be opened or is no database.
    static std::unique_ptr<UserDb> open(const std::string& path, std::string* error);
    ~UserDb();
    UserDb(const UserDb&) = delete;
    UserDb& operator=(const UserDb&) = delete;

    const std::string& path() const { return m_path; }

    // Every row in table order. A clear password found in a row (typed in by
    // hand) is replaced by its hash in the table on the way.
    std::optional<std::vector<StoredAccount>> load(AccountTable table, std::string* error);
    // Rows are numbered from 1 in table order.
    bool add(AccountTable table, std::string_view name, std::string_view password, std::string* error);
    // No newPassword keeps the stored one (an empty password box).
    bool change(AccountTable table, size_t row, std::string_view name,
                std::optional<std::string_view> newPassword, std::string* error);
    bool remove(AccountTable table, size_t row, std::string* error);

private:
    UserDb(std::string path, sqlite3* db) : m_path(std::move(path)), m_db(db) {}
    bool rowidOf(AccountTable table, size_t row, long long& rowid, std::string* error);
    bool execute(const std::string& sql, std::string* error);
    // What failed, this database's file and SQLite's reason, in plain words.
    std::string storageError(std::string_view operation) const;

    std::string m_path;
    sqlite3* m_db = nullptr;
    std::mutex m_mutex;
};

}  // namespace nimbra
