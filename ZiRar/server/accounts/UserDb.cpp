/*
 * Stores accounts in a SQLite file, one connection per object. open makes the folder and file,
 * sets a busy timeout and creates both tables. Each later query is built only from the fixed
 * quoted names that namesOf returns, plus bound parameters, and runs through Statement, which
 * finalizes when it goes out of scope. A row is addressed by its position in rowid order: rowidOf
 * turns a 1-based number into a rowid, and change and remove use it under the same lock. load
 * reads under the mutex, then hashes clear passwords outside it and writes each hash back only
 * where the row still holds that clear text.
 */
#include "UserDb.h"

#include <sqlite3.h>

#include <cerrno>

#include "Diagnostics.h"
#include "Paths.h"
#include "PasswordHash.h"

namespace nimbra {

namespace {

// How long SQLite keeps retrying a file locked by another connection before a call fails as busy.
constexpr int kBusyTimeoutMs = 3000;

// Quoted identifiers for one table; each is a string literal, so no caller text can reach the SQL
// through them.
struct TableNames {
    const char* table;
    const char* name;
    const char* password;
};

// The only texts that reach SQL besides bound parameters.
TableNames namesOf(AccountTable table)
{
    if (table == AccountTable::Operator)
        return {"\"Operator\"", "\"name\"", "\"password\""};
    return {"\"Authorization\"", "\"authname\"", "\"authpass\""};
}

// Keeps the prepare status instead of throwing, so callers must check ok() before trusting step();
// finalizing a statement whose prepare failed (null) does nothing.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) { m_status = sqlite3_prepare_v2(db, sql.c_str(), -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_status == SQLITE_OK; }
    // SQLITE_TRANSIENT makes SQLite take its own copy, so text may view a temporary that is gone
    // before step().
    void bind(int index, std::string_view text)
    {
        // A null pointer would bind NULL, not the empty text.
        sqlite3_bind_text(m_stmt, index, text.data() ? text.data() : "", static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    void bind(int index, long long value) { sqlite3_bind_int64(m_stmt, index, value); }
    int step() { return sqlite3_step(m_stmt); }
    std::string text(int column)
    {
        // The text pointer is fetched before the byte count, so the count describes that same
        // text; a NULL column becomes the empty string.
        const auto* bytes = sqlite3_column_text(m_stmt, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes), sqlite3_column_bytes(m_stmt, column))
                     : std::string();
    }
    long long integer(int column) { return sqlite3_column_int64(m_stmt, column); }

private:
    sqlite3_stmt* m_stmt = nullptr;
    // Starts as an error, so ok() is true only when prepare reported success.
    int m_status = SQLITE_ERROR;
};

}  // namespace

std::unique_ptr<UserDb> UserDb::open(const std::string& path, std::string* error)
{
    if (!platform::MakePath(path)) {
        // errno is read at once, before any other call can overwrite it.
        const std::string reason = platform::systemReason(errno);
        platform::failWith(error, "无法创建帐户数据库的目录 " + platform::folderPart(path) + "：" + reason);
        return nullptr;
    }
    sqlite3* db = nullptr;
    const int status = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (status != SQLITE_OK) {
        // A failed open may still return a handle that holds the detailed message, and it must be
        // closed; without one, only the status code explains the failure.
        const std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(status);
        platform::failWith(error, "无法打开帐户数据库 " + path + "：" + reason);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // From here the UserDb owns db, and its destructor closes it, so the early return after a
    // failed execute releases the connection too. A file that is no database is first noticed by
    // these statements, not by the open.
    std::unique_ptr<UserDb> userDb(new UserDb(path, db));
    // Freed pages are zeroed, so a clear password replaced by its hash
    // leaves no trace in the file.
    if (!userDb->execute("PRAGMA secure_delete = ON;"
                         "CREATE TABLE IF NOT EXISTS \"Operator\" (\"name\" TEXT, \"password\" TEXT);"
                         "CREATE TABLE IF NOT EXISTS \"Authorization\" (\"authname\" TEXT, \"authpass\" TEXT);",
                         error))
        return nullptr;
    return userDb;
}

UserDb::~UserDb()
{
    sqlite3_close(m_db);
}

std::string UserDb::storageError(std::string_view operation) const
{
    return std::string(operation) + "（帐户数据库 " + m_path + "）：" + sqlite3_errmsg(m_db);
}

// sqlite3_exec runs the statements in order and stops at the first error; SQLite allocates its
// message, which sqlite3_free must release (null is allowed).
bool UserDb::execute(const std::string& sql, std::string* error)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    std::string why = "帐户数据库 " + m_path + " 无法使用：" + (message ? message : sqlite3_errmsg(m_db));
    sqlite3_free(message);
    return platform::failWith(error, why);
}

std::optional<std::vector<StoredAccount>> UserDb::load(AccountTable table, std::string* error)
{
    const TableNames n = namesOf(table);
    std::vector<StoredAccount> accounts;
    // Only rows whose stored text is not a hash are listed, so they can be rewritten after the
    // lock is dropped.
    std::vector<std::pair<long long, size_t>> clearRows;  // rowid, index in accounts
    {
        std::lock_guard lock(m_mutex);
        Statement select(m_db, std::string("SELECT rowid, ") + n.name + ", " + n.password + " FROM " + n.table +
                                   " ORDER BY rowid");
        if (!select.ok()) {
            platform::failWith(error, storageError(std::string("读取表 ") + n.table));
            return std::nullopt;
        }
        int status;
        while ((status = select.step()) == SQLITE_ROW) {
            accounts.push_back({select.text(1), select.text(2)});
            if (!isPasswordHash(accounts.back().password))
                clearRows.emplace_back(select.integer(0), accounts.size() - 1);
        }
        // Any end other than SQLITE_DONE means the read broke off; the partial list is discarded
        // rather than returned.
        if (status != SQLITE_DONE) {
            platform::failWith(error, storageError(std::string("读取表 ") + n.table));
            return std::nullopt;
        }
    }
    // Hashing is slow, so the table is not held meanwhile; a row changed in
    // between keeps its newer text because the update names the clear one.
    for (const auto& [rowid, index] : clearRows) {
        const std::string clear = accounts[index].password;
        const auto hash = hashPassword(clear);
        // When hashing fails, the row keeps its clear text both in the table and in the result.
        if (!hash)
            continue;
        std::lock_guard lock(m_mutex);
        // IS compares without special NULL handling: a NULL password is read as empty text, and
        // "NULL IS ''" is false, so such a row is never rewritten.
        Statement update(m_db, std::string("UPDATE ") + n.table + " SET " + n.password + " = ?1 WHERE rowid = ?2 AND " +
                                   n.password + " IS ?3");
        update.bind(1, *hash);
        update.bind(2, rowid);
        update.bind(3, clear);
        // Exactly one changed row proves the row still held the clear text; otherwise the result
        // keeps what was read.
        if (update.ok() && update.step() == SQLITE_DONE && sqlite3_changes(m_db) == 1)
            accounts[index].password = *hash;
    }
    return accounts;
}

bool UserDb::add(AccountTable table, std::string_view name, std::string_view password, std::string* error)
{
    // Hashed before the lock is taken, because hashing is slow.
    const auto hash = hashPassword(password);
    if (!hash)
        return platform::failWith(error, "无法为密码生成散列（内存不足），帐户没有添加");
    const TableNames n = namesOf(table);
    std::lock_guard lock(m_mutex);
    Statement insert(m_db, std::string("INSERT INTO ") + n.table + " (" + n.name + ", " + n.password + ") VALUES (?1, ?2)");
    insert.bind(1, name);
    insert.bind(2, *hash);
    if (!insert.ok() || insert.step() != SQLITE_DONE)
        return platform::failWith(error, storageError("添加帐户失败"));
    return true;
}

// Takes no lock of its own; change and remove call it with m_mutex held, so the rowid cannot move
// before they use it.
bool UserDb::rowidOf(AccountTable table, size_t row, long long& rowid, std::string* error)
{
    const TableNames n = namesOf(table);
    Statement select(m_db, std::string("SELECT rowid FROM ") + n.table + " ORDER BY rowid LIMIT 1 OFFSET ?1");
    // Row 0 is refused before row - 1 is computed, which would wrap around; row 3 becomes OFFSET
    // 2, the third row in rowid order.
    if (row == 0)
        return platform::failWith(error, "没有选定任何帐户");
    select.bind(1, static_cast<long long>(row - 1));
    if (!select.ok())
        return platform::failWith(error, storageError("查找帐户失败"));
    const int status = select.step();
    if (status == SQLITE_ROW) {
        rowid = select.integer(0);
        return true;
    }
    // No row at that offset: the table has fewer rows than the number, for example after another
    // client removed one.
    if (status == SQLITE_DONE)
        return platform::failWith(error, "帐户 " + std::to_string(row) + " 不存在，表中的帐户已经改变");
    return platform::failWith(error, storageError("查找帐户失败"));
}

bool UserDb::change(AccountTable table, size_t row, std::string_view name,
                    std::optional<std::string_view> newPassword, std::string* error)
{
    std::optional<std::string> hash;
    if (newPassword) {
        hash = hashPassword(*newPassword);
        if (!hash)
            return platform::failWith(error, "无法为密码生成散列（内存不足），帐户没有修改");
    }
    const TableNames n = namesOf(table);
    std::lock_guard lock(m_mutex);
    long long rowid = 0;
    if (!rowidOf(table, row, rowid, error))
        return false;
    // Parameters are numbered, so ?3 can be left out or placed before ?2; ?1 is the name, ?2 the
    // rowid and ?3 the new hash.
    std::string sql = std::string("UPDATE ") + n.table + " SET " + n.name + " = ?1";
    if (hash)
        sql += std::string(", ") + n.password + " = ?3";
    Statement update(m_db, sql + " WHERE rowid = ?2");
    update.bind(1, name);
    update.bind(2, rowid);
    if (hash)
        update.bind(3, *hash);
    if (!update.ok() || update.step() != SQLITE_DONE)
        return platform::failWith(error, storageError("修改帐户失败"));
    return true;
}

bool UserDb::remove(AccountTable table, size_t row, std::string* error)
{
    const TableNames n = namesOf(table);
    std::lock_guard lock(m_mutex);
    long long rowid = 0;
    if (!rowidOf(table, row, rowid, error))
        return false;
    // Later rows move down one place: removing row 2 of 5 makes the former row 3 into row 2.
    Statement erase(m_db, std::string("DELETE FROM ") + n.table + " WHERE rowid = ?1");
    erase.bind(1, rowid);
    if (!erase.ok() || erase.step() != SQLITE_DONE)
        return platform::failWith(error, storageError("删除帐户失败"));
    return true;
}

}  // namespace nimbra
