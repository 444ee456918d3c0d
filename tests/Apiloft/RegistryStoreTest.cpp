#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <thread>

#include "ApiloftFixture.h"

using namespace Apiloft;
using apiloft_test::StoreTest;
using testing_support::IsolatedEnvironment;

namespace {

class RegistryStoreTest : public StoreTest {};

// What a second, independent connection finds in the file.
std::string pragmaOf(const std::string& path, const char* pragma)
{
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        // Finalize and close run on every path; SQLite accepts a null handle for both.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

}  // namespace

// The cases give the order of precedence. NIMBRA_REGISTRY wins over XDG_CONFIG_HOME, which wins
// over the .config folder under the home folder the environment provides. With the variable set to
// "" the lookup moves to the next rule, and a relative XDG_CONFIG_HOME is skipped the same way.
TEST(RegistryStoreLocation, DefaultPathFollowsTheEnvironment)
{
    IsolatedEnvironment env;
    struct Case {
        const char* name;
        std::string registry;
        std::string configHome;
        std::string expected;
    };
    const Case cases[] = {
        {"NIMBRA_REGISTRY names the file", env.path("elsewhere/my.db"), env.path("config"), env.path("elsewhere/my.db")},
        {"else under XDG_CONFIG_HOME", "", env.path("config"), env.path("config/nimbra/registry.db")},
        {"else under ~/.config", "", "", env.path("home/.config/nimbra/registry.db")},
        {"a relative XDG_CONFIG_HOME is ignored", "", "relative", env.path("home/.config/nimbra/registry.db")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.set("NIMBRA_REGISTRY", c.registry);
        env.set("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(RegistryStore::defaultPath(), c.expected);
    }
}

TEST(RegistryStoreLocation, DefaultStoreLivesInAPrivateFolderInWalMode)
{
    IsolatedEnvironment env;
    // Clearing NIMBRA_REGISTRY makes openDefault fall back to the config folder that the isolated
    // environment provides.
    env.set("NIMBRA_REGISTRY", "");
    std::error_code ec;
    auto store = RegistryStore::openDefault(ec);
    ASSERT_NE(store, nullptr) << ec.message();
    const std::string path = env.path("config/nimbra/registry.db");
    EXPECT_EQ(store->path(), path);
    EXPECT_TRUE(store->setValue(HKEY_LOCAL_MACHINE, "A", "B", REG_SZ, "C"));

    struct stat folder {};
    ASSERT_EQ(::stat(env.path("config/nimbra").c_str(), &folder), 0);
    // Masking with 07777 keeps the permission bits and the setuid, setgid and sticky bits, so 0700
    // means owner-only access with none of the others set.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    // WAL mode is stored in the file itself, so a separate connection reports it only if the store
    // really switched.
    EXPECT_EQ(pragmaOf(path, "PRAGMA journal_mode"), "wal");
}

// While any handle is held, openDefault hands out the same instance. Once both are released, a new
// open must build a fresh one. serial tells instances apart where a comparison of addresses could
// not, since a new object may reuse the old address.
TEST(RegistryStoreLocation, OneStorePerPathWhileItIsHeld)
{
    IsolatedEnvironment env;
    std::error_code ec;
    auto first = RegistryStore::openDefault(ec);
    auto second = RegistryStore::openDefault(ec);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    const uint64_t serial = first->serial();
    first.reset();
    second.reset();
    auto reopened = RegistryStore::openDefault(ec);
    ASSERT_NE(reopened, nullptr);
    EXPECT_NE(reopened->serial(), serial);
}

TEST(RegistryStoreLocation, OpenFailuresSayWhatFailedAndWhy)
{
    IsolatedEnvironment env;
    // 4096 bytes of 'x' fill the place of the SQLite header, so the open fails with SQLite's own
    // message.
    testing_support::writeFile(env.path("garbage.db"), std::string(4096, 'x'));
    const std::string newer = env.path("newer.db");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
        // user_version 7 stands for a schema number the store must refuse as newer than its own.
        sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> reasonHolds;
    };
    // Each case names the parts the reason must contain: the step or file that failed, and the
    // cause.
    const Case cases[] = {
        {"a folder in the place of the file", env.path("tmp"), {"opening the registry store", "unable to open"}},
        {"a file that is no database", env.path("garbage.db"), {env.path("garbage.db"), "file is not a database"}},
        {"a store of a newer version", newer, {"newer version", "schema 7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        std::string reason;
        EXPECT_EQ(RegistryStore::open(c.path, ec, &reason), nullptr);
        EXPECT_TRUE(ec);
        for (const std::string& part : c.reasonHolds)
            EXPECT_NE(reason.find(part), std::string::npos) << reason;
    }
}

// Refused requests return false and set lastError. Deleting a missing key or value also returns
// false, but with lastError empty, so callers can tell the two apart.
TEST_F(RegistryStoreTest, RefusalsAreFailuresWhileMissingThingsAreNot)
{
    ASSERT_TRUE(store->createKey(HKEY_LOCAL_MACHINE, "Kept"));
    // "\\" names the root itself, which must not be deleted, and "Kept" must survive the attempt.
    EXPECT_FALSE(store->deleteKey(HKEY_LOCAL_MACHINE, "\\"));
    EXPECT_NE(store->lastError().find("a root key cannot be deleted"), std::string::npos) << store->lastError();
    EXPECT_TRUE(store->keyExists(HKEY_LOCAL_MACHINE, "Kept"));

    // 42 is no root handle the store knows, so the write is refused.
    EXPECT_FALSE(store->setValue(42, "A", "B", REG_SZ, "C"));
    EXPECT_NE(store->lastError().find("no such root key"), std::string::npos) << store->lastError();

    EXPECT_FALSE(store->deleteKey(HKEY_LOCAL_MACHINE, "Missing"));
    EXPECT_EQ(store->lastError(), "");
    EXPECT_FALSE(store->deleteValue(HKEY_LOCAL_MACHINE, "Kept", "Missing"));
    EXPECT_EQ(store->lastError(), "");
}

TEST_F(RegistryStoreTest, ListsAreSortedWithoutRegardToCase)
{
    // The names go in out of their expected order, so the lists must be sorted to match.
    for (const char* name : {"beta", "Alpha", "gamma"}) {
        ASSERT_TRUE(store->setValue(HKEY_LOCAL_MACHINE, "K", name, REG_SZ, name));
        ASSERT_TRUE(store->createKey(HKEY_LOCAL_MACHINE, std::string("K\\") + name));
    }
    std::vector<std::string> valueNames;
    for (const StoredValue& value : store->listValues(HKEY_LOCAL_MACHINE, "K"))
        valueNames.push_back(value.name);
    const std::vector<std::string> expected{"Alpha", "beta", "gamma"};
    EXPECT_EQ(valueNames, expected);
    EXPECT_EQ(store->listSubkeys(HKEY_LOCAL_MACHINE, "K"), expected);
    // A key that does not exist lists as empty rather than failing.
    EXPECT_TRUE(store->listValues(HKEY_LOCAL_MACHINE, "Missing").empty());
}

// Empty data must still come back as a value with its type, not as std::nullopt.
TEST_F(RegistryStoreTest, EmptyDataIsAnEmptyValueNotAMissingOne)
{
    registry.SaveString(HKEY_LOCAL_MACHINE, "K", "Empty", "");
    const auto value = store->getValue(HKEY_LOCAL_MACHINE, "K", "Empty");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->type, REG_SZ);
    EXPECT_EQ(value->data, "");
}

TEST_F(RegistryStoreTest, ThreadsShareOneStoreWithoutLosingWrites)
{
    constexpr int kThreads = 4;
    constexpr int kWrites = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread uses its own Registry on the shared store and writes 25 values under its
            // own key, T0 to T3, for 100 values in all. Reading them back after the joins catches
            // any write lost to a race.
            Registry own(store);
            for (int i = 0; i < kWrites; ++i)
                own.SaveDword(HKEY_LOCAL_MACHINE, "T" + std::to_string(t), "N" + std::to_string(i), i);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kWrites; ++i)
            ASSERT_EQ(registry.GetDWord(HKEY_LOCAL_MACHINE, "T" + std::to_string(t), "N" + std::to_string(i)), i);
}
