#pragma once
// The registry store's file: the tables its tree of keys lives in, and the
// connection settings every process that shares the file uses.
#include <string>

namespace Apiloft {

class SqliteDatabase;

// Writers hold the lock for a few milliseconds; waiting this long covers a
// busy moment of every other process without hanging a caller for good.
inline constexpr const char* kBusyTimeoutPragma = "PRAGMA busy_timeout = 5000";

enum class StorePreparation {
    Ready,
    Locked,    // another program holds the file locked for longer than the busy timeout
    Unusable,  // not a database, damaged, or made by a newer version
};

// Readies a freshly opened connection to the store at path: the busy
// timeout, WAL, foreign keys, and the tables when the file has none yet.
// Anything but Ready comes with reason, naming path.
StorePreparation prepareRegistryDatabase(SqliteDatabase& db, const std::string& path, std::string& reason);

}  // namespace Apiloft
