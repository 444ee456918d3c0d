#pragma once
// One SQLite connection with its prepared statements kept for reuse. Not
// thread-safe: the owner serialises every use (RegistryStore holds a mutex).
// Statements take their SQL text as a string literal, whose address is the
// key of the statement cache.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace Apiloft {

class SqliteDatabase {
public:
    // A prepared statement borrowed from the cache; it is reset and its
    // parameters cleared when the borrower lets it go.
    class Statement {
    public:
        explicit Statement(sqlite3_stmt* stmt) : m_stmt(stmt) {}
        ~Statement();
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        bool valid() const { return m_stmt != nullptr; }
        void bind(int index, int64_t number);
        void bindNull(int index);
        void bindText(int index, std::string_view text);
        void bindBlob(int index, std::string_view bytes);
        // true while a row is ready; false when done or failed (ok() tells).
        bool step();
        bool ok() const { return m_ok; }
        int64_t columnInt(int column) const;
        std::string columnText(int column) const;
        std::string columnBlob(int column) const;

    private:
        sqlite3_stmt* m_stmt;
        bool m_ok = true;
    };

    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Opens (creating) the file; on failure error() says why.
    bool open(const std::string& path);
    bool isOpen() const { return m_db != nullptr; }

    Statement prepare(const char* sql);
    // Runs SQL without parameters (pragmas, schema, transaction control).
    bool exec(const char* sql);
    // "operation: sqlite message", for the last failed call.
    std::string error(std::string_view operation) const;
    // The last failed call found the file locked by another connection.
    bool busy() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;

private:
    sqlite3* m_db = nullptr;
    std::string m_openError;
    std::unordered_map<const char*, sqlite3_stmt*> m_statements;
};

}  // namespace Apiloft
