/*
 * Tests the cached read path of Registry against one shared store. Writes from this Registry, from
 * a second Registry object, from a separate tool process and from a raw SQLite connection must all
 * show up in CachedGetString. The fixture helpers tie each outside change to the store's
 * generation counter and wait through waitForChange until the store has seen it, so an assertion
 * does not race the watch thread. Other tests count store->valueReads() to show that repeated
 * cached reads and refreshCachedReads go back to the store only once. One test checks that reads
 * alone never move the generation.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>

#include "ApiloftFixture.h"
#include "ChildProgram.h"

using namespace Apiloft;
using apiloft_test::runNimbraReg;
using apiloft_test::StoreTest;

namespace {

// kDrivers ends with a backslash, so kKey appends its subkey directly. kToolKey puts the root in
// front as text because the external tool gets the key on its command line.
const std::string kDrivers = "Software\\Corvanta\\Trevox\\Services\\Nimbra\\DurevivozAVE\\";
const std::string kKey = kDrivers + ".EXE";
const std::string kToolKey = "HKLM\\" + kKey;
// Generous: the watch thread normally reacts within microseconds, but a
// loaded machine running sanitized builds can be slow.
constexpr std::chrono::seconds kChangeDeadline{20};

// The store and registry members used below come from StoreTest; this fixture only adds helpers
// that wait on the store's change counter.
class RegistryCacheTest : public StoreTest {
protected:
    // Runs nimbra-reg as the other process and waits until this process has
    // noticed the change it made.
    void changeFromAnotherProcess(const std::vector<std::string>& args)
    {
        // The generation is taken before the tool runs, so a change the watch notices while the
        // tool is still running still counts as newer than before.
        const uint64_t before = store->generation();
        const auto result = runNimbraReg(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ASSERT_TRUE(store->waitForChange(before, kChangeDeadline)) << "the store never noticed the other process";
    }

    // One commit may reach the watch as several events; lets them all arrive
    // and returns the generation they leave.
    uint64_t settledGeneration()
    {
        uint64_t settled = store->generation();
        // Each event that arrives within kQuiet of the previous one restarts the wait. The loop
        // therefore ends kQuiet after the last event. For example, three events 10 ms apart end it
        // about 320 ms after the first.
        while (store->waitForChange(settled, kQuiet))
            settled = store->generation();
        return settled;
    }

    // Short next to kChangeDeadline because it is expected to run out in the normal case. Every
    // settledGeneration call costs at least this long.
    static constexpr std::chrono::milliseconds kQuiet{300};
};

}  // namespace

// The steps run in order, and each starts from the state the previous one left. Most writes go
// through a second Registry on the same store, so this registry's cache must drop entries it did
// not write itself. The name is spelled State, state and STATE, and the key .EXE and .exe, so each
// step also checks case-insensitive matching.
TEST_F(RegistryCacheTest, CachedReadsSeeWritesOfThisProcessAtOnce)
{
    ASSERT_TRUE(store->noticesOtherProcesses());
    Registry other(store);
    struct Step {
        const char* name;
        std::function<void()> change;
        std::string expected;
    };
    // The first step changes nothing, so its reads cache a miss that the next step must replace.
    // Deleting the key must also remove the value below it.
    const Step steps[] = {
        {"a missing value", [] {}, ""},
        {"written by another object", [&] { other.SaveString(HKEY_LOCAL_MACHINE, kKey, "State", "1"); }, "1"},
        {"written again", [&] { registry.SaveString(HKEY_LOCAL_MACHINE, kKey, "State", "0"); }, "0"},
        {"turned into a number", [&] { other.SaveDword(HKEY_LOCAL_MACHINE, kKey, "state", 7); }, "7"},
        {"deleted", [&] { other.DeleteValue(HKEY_LOCAL_MACHINE, kKey, "STATE"); }, ""},
        {"written once more", [&] { other.SaveString(HKEY_LOCAL_MACHINE, kKey, "State", "1"); }, "1"},
        {"key deleted", [&] { other.DeleteKey(HKEY_LOCAL_MACHINE, kDrivers, ".exe"); }, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(registry.CachedGetString(HKEY_LOCAL_MACHINE, kKey, "State"), step.expected);
        // A trailing backslash and a lower-case value name must give the same answer as the
        // canonical spelling.
        EXPECT_EQ(registry.CachedGetString(HKEY_LOCAL_MACHINE, kKey + "\\", "state"), step.expected)
            << "the same value under another spelling";
    }
}

TEST_F(RegistryCacheTest, CachedReaderSeesAWriteOfAnotherProcessOnItsNextRead)
{
    registry.SaveString(HKEY_LOCAL_MACHINE, kKey, "Command", "/old/driver");
    ASSERT_EQ(registry.CachedGetString(HKEY_LOCAL_MACHINE, kKey, "Command"), "/old/driver");
    // Caching a miss here lets the Parameter step below check that a cached miss is replaced, not
    // just a cached hit.
    ASSERT_EQ(registry.CachedGetString(HKEY_LOCAL_MACHINE, kKey, "Parameter"), "") << "a miss is cached too";

    // An ASSERT inside the helper only leaves the helper, so ASSERT_NO_FATAL_FAILURE is what stops
    // the test when it fails.
    ASSERT_NO_FATAL_FAILURE(changeFromAnotherProcess({"add", kToolKey, "/v", "Command", "/d", "/new/driver", "/f"}));
    EXPECT_EQ(registry.CachedGetString(HKEY_LOCAL_MACHINE, kKey, "Command"), "/new/driver");

    ASSERT_NO_FATAL_FAILURE(changeFromAnotherProcess({"add", kToolKey, "/v", "Parameter", "/d", "-x"}));
    EXPECT_EQ(registry.CachedGetString(HKEY_LOCAL_MACHINE, kKey, "Parameter"), "-x");

    // Deleting the whole key must turn the cached Command into a miss.
    ASSERT_NO_FATAL_FAILURE(changeFromAnotherProcess({"delete", kToolKey, "/f"}));
    EXPECT_EQ(registry.CachedGetString(HKEY_LOCAL_MACHINE, kKey, "Command"), "");
}

TEST_F(RegistryCacheTest, ReadsAreNoChange)
{
    // A watch that fired on reads would drop the cache on every request.
    const auto written = runNimbraReg({"add", kToolKey, "/v", "Command", "/d", "/bin/driver"});
    // This write happens before settledGeneration, so its events are absorbed into the baseline
    // and not taken for reads.
    ASSERT_EQ(written.exitCode, 0) << written.err;
    ASSERT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, kKey, "Command"), "/bin/driver");
    const uint64_t settled = settledGeneration();

    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(registry.CachedGetString(HKEY_LOCAL_MACHINE, kKey, "Command"), "/bin/driver");
        // A fresh value name on each pass makes every call a real lookup of a missing value rather
        // than a cache hit.
        EXPECT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, kKey, "Missing" + std::to_string(i)), "");
        // A query by the tool is a read made in another process.
        const auto queried = runNimbraReg({"query", kToolKey});
        ASSERT_EQ(queried.exitCode, 0) << queried.err;
    }
    // The check compares against the generation from before the loop, not a fresh one.
    EXPECT_FALSE(store->waitForChange(settled, kQuiet)) << "reads here or in another process counted as a change";
}

TEST_F(RegistryCacheTest, RepeatedReadsAskTheStoreOnceUntilItChanges)
{
    registry.SaveString(HKEY_LOCAL_MACHINE, kKey, "Command", "/bin/driver");
    // Settling first keeps late events from this save from dropping the cache in the middle of the
    // count below.
    settledGeneration();
    struct Case {
        const char* name;
        int32_t root;
        std::string path;
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {"a value in the store", HKEY_LOCAL_MACHINE, kKey, "Command", "/bin/driver"},
        {"a value missing from the store", HKEY_LOCAL_MACHINE, kKey, "Parameter", ""},
        {"a media type from the file-type table", HKEY_CLASSES_ROOT, ".css", "Content Type", "text/css"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case makes 100 cached reads, half of them after a refresh, and allows exactly one
        // store read, the first. For .css that one read is the store lookup that misses; the
        // answer from the file-type table is then cached like any other.
        const uint64_t readsBefore = store->valueReads();
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(registry.CachedGetString(c.root, c.path, c.value), c.expected);
        // Looking whether the store changed is no reason to read it again.
        for (int i = 0; i < 50; ++i) {
            registry.refreshCachedReads();
            EXPECT_EQ(registry.CachedGetString(c.root, c.path, c.value), c.expected);
        }
        EXPECT_EQ(store->valueReads(), readsBefore + 1);
    }
    const uint64_t readsBefore = store->valueReads();
    // The write through this same Registry costs one read on the next call, so the write drops the
    // cached entry rather than putting the new data into it.
    registry.SaveString(HKEY_LOCAL_MACHINE, kKey, "Command", "/bin/other");
    EXPECT_EQ(registry.CachedGetString(HKEY_LOCAL_MACHINE, kKey, "Command"), "/bin/other");
    EXPECT_EQ(store->valueReads(), readsBefore + 1);
}

// A read made after refreshCachedReads gives what another program committed
// before it, even when the store's watch has not reported the commit yet (as
// on a busy machine). Here the watch cannot: right after its commit the
// other program keeps the write lock, which the watch takes before it
// reports.
TEST_F(RegistryCacheTest, ARefreshedReadSeesAnotherProgramsCommitBeforeTheWatchReportsIt)
{
    registry.SaveString(HKEY_LOCAL_MACHINE, kKey, "State", "1");
    settledGeneration();
    ASSERT_EQ(registry.CachedGetString(HKEY_LOCAL_MACHINE, kKey, "State"), "1");
    sqlite3* other = nullptr;
    // A raw connection changes the file behind Registry's back, so only the store file tells of
    // the change.
    ASSERT_EQ(sqlite3_open(store->path().c_str(), &other), SQLITE_OK);
    // The busy timeout lets BEGIN IMMEDIATE wait while the store's own connection holds the write
    // lock.
    sqlite3_busy_timeout(other, 10000);
    for (const std::string state : {"0", "1", "7"}) {
        SCOPED_TRACE("State " + state);
        // The trailing BEGIN IMMEDIATE takes the write lock again right after the commit, which
        // keeps the watch from reporting it. The UPDATE matches rows by name alone.
        const std::string change = "BEGIN IMMEDIATE; UPDATE reg_values SET data = CAST('" + state +
                                   "' AS BLOB) WHERE name = 'State'; COMMIT; BEGIN IMMEDIATE;";
        ASSERT_EQ(sqlite3_exec(other, change.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(other);
        // Only refreshCachedReads can make the next read see the commit, since the watch is still
        // blocked.
        registry.refreshCachedReads();
        EXPECT_EQ(registry.CachedGetString(HKEY_LOCAL_MACHINE, kKey, "State"), state);
        // The rollback ends the trailing transaction and frees the lock, so the watch can catch up
        // before the next pass.
        ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close(other);
}
