#include "RegistrySchema.h"

#include <cstdint>

#include "SqliteDatabase.h"

namespace Apiloft {

namespace {

constexpr int kSchemaVersion = 1;

// Root keys are rows without a parent, named by the root's long name, so the
// tree reads naturally in any SQLite browser. Names compare like the desktop
// registry's: ASCII letters without regard to case.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reg_keys(
    id INTEGER PRIMARY KEY,
    parent INTEGER REFERENCES reg_keys(id) ON DELETE CASCADE,
    name TEXT NOT NULL COLLATE NOCASE
);
CREATE UNIQUE INDEX IF NOT EXISTS reg_keys_children ON reg_keys(parent, name);
CREATE UNIQUE INDEX IF NOT EXISTS reg_keys_roots ON reg_keys(name) WHERE parent IS NULL;
CREATE TABLE IF NOT EXISTS reg_values(
    key INTEGER NOT NULL REFERENCES reg_keys(id) ON DELETE CASCADE,
    name TEXT NOT NULL COLLATE NOCASE,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY(key, name)
) WITHOUT ROWID;
PRAGMA user_version = 1;
)sql";

StorePreparation failure(SqliteDatabase& db, const std::string& path, std::string& reason)
{
    reason = db.error("preparing the registry store " + path);
    return db.busy() ? StorePreparation::Locked : StorePreparation::Unusable;
}

StorePreparation createSchema(SqliteDatabase& db, const std::string& path, std::string& reason)
{
    if (!db.exec("BEGIN IMMEDIATE"))
        return failure(db, path, reason);
    int64_t found = -1;
    if (auto version = db.prepare("PRAGMA user_version"); version.step())
        found = version.columnInt(0);
    StorePreparation result = StorePreparation::Unusable;
    if (found > kSchemaVersion) {
        reason = "the registry store " + path + " was made by a newer version of Nimbra (schema "
                 + std::to_string(found) + ", this one knows " + std::to_string(kSchemaVersion) + ")";
    } else if ((found == kSchemaVersion || (found == 0 && db.exec(kSchema))) && db.exec("COMMIT")) {
        return StorePreparation::Ready;
    } else {
        // Taken before the rollback, which has an outcome of its own.
        result = failure(db, path, reason);
    }
    db.exec("ROLLBACK");
    return result;
}

}  // namespace

StorePreparation prepareRegistryDatabase(SqliteDatabase& db, const std::string& path, std::string& reason)
{
    db.exec(kBusyTimeoutPragma);
    // WAL lets readers in other processes go on while one writes. A file
    // system without shared memory keeps the rollback journal, which works too.
    db.exec("PRAGMA journal_mode = WAL");
    if (!db.exec("PRAGMA foreign_keys = ON"))
        return failure(db, path, reason);
    return createSchema(db, path, reason);
}

}  // namespace Apiloft
