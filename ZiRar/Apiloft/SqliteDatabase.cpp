/*
 * Wraps one sqlite3 connection. prepare() keeps each compiled statement for the connection's
 * lifetime, keyed by its SQL, and hands out Statement objects that borrow it. A Statement resets
 * its statement when destroyed, so the next prepare() of the same SQL starts fresh. Failures are
 * read back afterwards through error(), busy() and the Statement's ok state.
 */
#include "SqliteDatabase.h"

#include <sqlite3.h>

namespace Apiloft {

SqliteDatabase::Statement::~Statement()
{
    if (m_stmt) {
        // Resetting returns the shared cached statement to its start, and clearing the bindings
        // keeps one use's values from leaking into the next.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
}

void SqliteDatabase::Statement::bind(int index, int64_t number)
{
    sqlite3_bind_int64(m_stmt, index, number);
}

void SqliteDatabase::Statement::bindNull(int index)
{
    sqlite3_bind_null(m_stmt, index);
}

void SqliteDatabase::Statement::bindText(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because the viewed text need not outlive the
    // step.
    sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void SqliteDatabase::Statement::bindBlob(int index, std::string_view bytes)
{
    // A zero-length blob with a null pointer would bind NULL, which the
    // NOT NULL column refuses; an empty value is an empty blob.
    static const char kEmpty = 0;
    sqlite3_bind_blob(m_stmt, index, bytes.empty() ? &kEmpty : bytes.data(),
                      static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

bool SqliteDatabase::Statement::step()
{
    // A statement that failed to prepare reports not-ok, so callers that check ok() after step()
    // report an error instead of finding nothing.
    if (!m_stmt) {
        m_ok = false;
        return false;
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    // Any result other than a row or SQLITE_DONE marks the statement as failed.
    m_ok = rc == SQLITE_DONE;
    return false;
}

int64_t SqliteDatabase::Statement::columnInt(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

std::string SqliteDatabase::Statement::columnText(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    // The length comes from sqlite3_column_bytes, so embedded zero bytes are kept. A NULL column
    // gives an empty string.
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column))) : std::string();
}

std::string SqliteDatabase::Statement::columnBlob(int column) const
{
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
    return bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column))) : std::string();
}

SqliteDatabase::~SqliteDatabase()
{
    // Cached statements are finalized before closing, because sqlite3_close refuses to close a
    // connection that still has unfinalized statements.
    for (auto& [sql, stmt] : m_statements)
        sqlite3_finalize(stmt);
    if (m_db)
        sqlite3_close(m_db);
}

bool SqliteDatabase::open(const std::string& path)
{
    sqlite3* db = nullptr;
    // The owner serialises all use, so SQLite's own connection mutex is not needed.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        // On failure sqlite3_open_v2 may still return a handle that carries the message and must
        // be closed. A null handle means allocation failed.
        m_openError = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return false;
    }
    m_db = db;
    return true;
}

SqliteDatabase::Statement SqliteDatabase::prepare(const char* sql)
{
    if (!m_db)
        return Statement(nullptr);
    if (auto found = m_statements.find(sql); found != m_statements.end())
        return Statement(found->second);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return Statement(nullptr);
    }
    m_statements.emplace(sql, stmt);
    return Statement(stmt);
}

bool SqliteDatabase::exec(const char* sql)
{
    return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string SqliteDatabase::error(std::string_view operation) const
{
    // Until open() succeeds, the message is the one saved from the failed open.
    const std::string message = m_db ? sqlite3_errmsg(m_db) : m_openError;
    return std::string(operation) + ": " + message;
}

bool SqliteDatabase::busy() const
{
    // Masking keeps only the primary code, so extended codes count too. For example,
    // SQLITE_BUSY_SNAPSHOT (517) & 0xFF gives 5, which is SQLITE_BUSY.
    const int code = m_db ? (sqlite3_errcode(m_db) & 0xFF) : SQLITE_OK;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

int SqliteDatabase::changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}

}  // namespace Apiloft
