/*
 * Tests loading and saving the host's settings. A first start on an empty store writes every
 * default, stores the default password only as a hash and registers the built-in EXE driver with
 * its run list; later starts read stored text back, falling back to a default for missing,
 * malformed or out-of-range values. Cases write raw text, reload with LoadSettings on restart(),
 * and compare both settings() and pending(). Saving at exit writes only changed values. A store
 * that cannot be read stops the start with an error naming the file, and a locked store is waited
 * on through a callback given to StartHost.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>

#include "AutoStart.h"
#include "Base64.h"
#include "CodePage.h"
#include "DiagnosticsRecorder.h"
#include "ExtensionRegistry.h"
#include "HostDrivers.h"
#include "HostFixture.h"
#include "HostSettings.h"
#include "PasswordHash.h"
#include "RunList.h"

namespace nimbra::testing {
namespace {

using testing_support::DiagnosticsRecorder;
using testing_support::fileExists;
using testing_support::readFile;
using testing_support::writeFile;

class SettingsTest : public HostFixture {};

TEST_F(SettingsTest, EmptyStoreGetsEveryDefaultIsSavedAndRegistersTheBuiltInDriver)
{
    // Made before StartHost so that it catches anything the first run reports; none is expected.
    const DiagnosticsRecorder recorder;
    StartHost(host());
    const std::vector<std::string> problems = recorder.texts();
    EXPECT_TRUE(problems.empty()) << problems.front();

    const ServerSettings& s = *host().settings();
    EXPECT_EQ(s.MaxConnect, 100);
    EXPECT_EQ(s.MaxTime, 40);
    EXPECT_EQ(s.Port, 80);
    EXPECT_EQ(s.AutoStart, 0);
    EXPECT_EQ(s.ServerName, "Corvanta WEBServer");
    // The default server URL is the computer's name in lower-case ASCII.
    EXPECT_EQ(s.ServerUrl, platform::toLowerAscii(host().HostComputerName));
    EXPECT_EQ(s.RootPath, app + "WEBServer/system");
    EXPECT_EQ(s.StartFile, app + "WEBServer/system/Index.htm");
    EXPECT_EQ(s.Pestwatch, app + "Pestwatch/Virus.exe");
    EXPECT_EQ(s.DiaryFile, "Diary/Diary.log");
    EXPECT_EQ(s.AuthName, "Corvanta");

    // Flags are saved as "0" or "1" and numbers as their text; StartFile is not among them, since
    // it is derived from RootPath.
    const std::pair<const char*, std::string> saved[] = {
        {"AppPath", app}, {"MaxConnect", "100"}, {"MaxTime", "40"}, {"AutoStart", "0"}, {"Port", "80"},
        {"RootPath", app + "WEBServer/system"}, {"Pestwatch", app + "Pestwatch/Virus.exe"},
        {"ServerName", "Corvanta WEBServer"}, {"DiaryFile", "Diary/Diary.log"}, {"UseDiary", "0"},
        {"NeedAuth", "0"}, {"AllAuth", "0"}, {"AuthName", "Corvanta"}, {"ListFolders", "0"},
        {"DiaryFormat", "0"}, {"DiaryLimit", "0"}, {"DiaryKeep", "5"},
        {"KeepAlive", "0"}, {"KeepAliveTime", "5"}, {"KeepAliveMax", "100"},
    };
    for (const auto& [name, text] : saved)
        EXPECT_EQ(stored(name), text) << name;
    // The password is kept only as a hash, which verifyPassword checks against the default
    // password.
    EXPECT_TRUE(isPasswordHash(stored("AuthPass")));
    EXPECT_TRUE(verifyPassword(stored("AuthPass"), "Vessimard"));

    // Registering the built-in driver leaves a count of 1, one extension named EXE, and a run list
    // holding the quoted nimbrahelp folder under the root path, ending in CRLF.
    EXPECT_EQ(registry.GetString(kHostRoot, kDriverBaseKey, "ExpCount"), "1");
    EXPECT_EQ(registry.GetString(kHostRoot, kDriverBaseKey, "Exp1"), "EXE");
    EXPECT_EQ(ReadExtension(registry, "EXE"), builtInDriver(app));
    // 1 after the first run; the second start expects 0, since it registers nothing.
    EXPECT_EQ(host().ExpNumber, 1);
    EXPECT_EQ(readFile(app + "DurevivozAVE/Run/EXE.run"), "\"" + app + "WEBServer/system/nimbrahelp/\"\r\n");
}

TEST_F(SettingsTest, TheFirstRunWritesHttpsOffWithItsDefaults)
{
    StartHost(host());
    const ServerSettings& s = *host().settings();
    EXPECT_EQ(s.UseHttps, 0);
    EXPECT_EQ(s.HttpsPort, 443);
    EXPECT_EQ(s.HttpsCert, "");
    EXPECT_EQ(s.HttpsKey, "");
    EXPECT_EQ(s.HttpsRedirect, 0);
    // The HTTPS values are written even though HTTPS is off; the has_value check tells a written
    // empty string from a missing value, since reading a missing value also gives "" (as the
    // AutoStart test shows).
    const std::pair<const char*, const char*> saved[] = {
        {"UseHttps", "0"}, {"HttpsPort", "443"}, {"HttpsCert", ""}, {"HttpsKey", ""}, {"HttpsRedirect", "0"},
    };
    for (const auto& [name, text] : saved) {
        ASSERT_TRUE(registry.store()->getValue(kHostRoot, kSettingsKey, name).has_value()) << name << " is written";
        EXPECT_EQ(stored(name), text) << name;
    }
}

TEST_F(SettingsTest, HttpsSettingsMissingOrOutOfRangeReadAsTheirDefaults)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> values;
        int32_t useHttps;
        int32_t port;
        int32_t redirect;
    };
    const Case cases[] = {
        {"missing values (a store from before HTTPS)", {}, 0, 443, 0},
        {"switched on, on port 8443", {{"UseHttps", "1"}, {"HttpsPort", "8443"}, {"HttpsRedirect", "1"}}, 1, 8443, 1},
        {"a switch other than 1 reads as off", {{"UseHttps", "2"}, {"HttpsRedirect", "-1"}}, 0, 443, 0},
        {"a port beyond 65535 gives 443", {{"HttpsPort", "70000"}}, 0, 443, 0},
        {"port 0 gives 443", {{"HttpsPort", "0"}}, 0, 443, 0},
        {"a port that is no number gives 443", {{"HttpsPort", "https"}}, 0, 443, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first resets the three values to empty text, which reads as the default, so
        // nothing carries over from the case before.
        storeSettings({{"RootPath", "/srv/web"}, {"UseHttps", ""}, {"HttpsPort", ""}, {"HttpsRedirect", ""}});
        for (const auto& [name, text] : c.values)
            registry.SaveString(kHostRoot, kSettingsKey, name, text);
        // Expected: only "1" turns a switch on, and "2" or "-1" read as off; a port must be a
        // number from 1 to 65535, otherwise it is 443.
        LoadSettings(restart());
        EXPECT_EQ(host().settings()->UseHttps, c.useHttps);
        EXPECT_EQ(host().settings()->HttpsPort, c.port);
        EXPECT_EQ(host().settings()->HttpsRedirect, c.redirect);
    }
}

TEST_F(SettingsTest, TheAdministratorsCertificateFilesAreKeptAsTypedAndSaved)
{
    // A path with a blank in it must come back exactly as typed, with no quoting or trimming.
    storeSettings({{"RootPath", "/srv/web"}, {"HttpsCert", "/etc/ssl/site chain.pem"}, {"HttpsKey", "/etc/ssl/site.key"}});
    LoadSettings(host());
    EXPECT_EQ(host().settings()->HttpsCert, "/etc/ssl/site chain.pem");
    // Loading fills pending() as well as settings(); pending() is the copy a save writes from.
    EXPECT_EQ(host().pending().HttpsKey, "/etc/ssl/site.key");

    PendingSettings pending = host().pending();
    pending.UseHttps = 1;
    pending.HttpsPort = 8443;
    pending.HttpsCert.clear();
    pending.HttpsKey.clear();
    host().setPending(pending);
    // Saving at exit writes only changed values, so this shows a change of HTTPS fields alone
    // counts; cleared paths must be written as empty text.
    ASSERT_TRUE(SaveSettingsAtExit(host())) << "a change of HTTPS alone is saved at exit";
    EXPECT_EQ(stored("UseHttps"), "1");
    EXPECT_EQ(stored("HttpsPort"), "8443");
    EXPECT_EQ(stored("HttpsCert"), "");
    EXPECT_EQ(stored("HttpsKey"), "");
}

TEST_F(SettingsTest, SecondStartRepeatsNoneOfTheFirstRun)
{
    StartHost(host());
    const std::string hash = stored("AuthPass");
    const std::string runList = app + "DurevivozAVE/Run/EXE.run";
    // The administrator edits the run list between starts; it must survive, showing the second
    // start repeats no first-run step.
    writeFile(runList, "\"/edited/by/the/administrator/\"\r\n");

    StartHost(restart());

    EXPECT_EQ(registry.GetString(kHostRoot, kDriverBaseKey, "ExpCount"), "1");
    // No second extension is added, and the password hash is not made again.
    EXPECT_EQ(registry.GetString(kHostRoot, kDriverBaseKey, "Exp2"), "");
    EXPECT_EQ(readFile(runList), "\"/edited/by/the/administrator/\"\r\n");
    EXPECT_EQ(stored("AuthPass"), hash);
    EXPECT_EQ(host().ExpNumber, 0);
}

TEST_F(SettingsTest, NumbersReadByTheirPrefixAndOutOfRangeValuesTakeTheDefault)
{
    struct Case {
        const char* name;
        const char* value;
        const char* text;
        double expected;
    };
    // Expected: a number is read from its leading numeric text after blanks, so "25x" gives 25 and
    // "  12.5s" gives 12.5; empty or non-numeric text, zero, negatives and values past the range
    // (32767 for MaxConnect, 65535 for Port) take the default.
    const Case cases[] = {
        {"MaxConnect 0 gives 100 slots", "MaxConnect", "0", 100},
        {"empty MaxConnect gives 100 slots", "MaxConnect", "", 100},
        {"non-numeric MaxConnect gives 100 slots", "MaxConnect", "abc", 100},
        {"MaxConnect 25x gives 25 slots", "MaxConnect", "25x", 25},
        {"MaxConnect beyond 32767 gives 100 slots", "MaxConnect", "40000", 100},
        {"negative MaxConnect gives 100 slots", "MaxConnect", "-5", 100},
        {"leading blanks are skipped", "MaxTime", "  12.5s", 12.5},
        {"negative MaxTime gives 40 seconds", "MaxTime", "-3", 40},
        {"port 8080 is kept", "Port", "8080", 8080},
        {"port beyond 65535 gives 80", "Port", "70000", 80},
        {"port 0 gives 80", "Port", "0", 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets all three values, then sets the one under test.
        storeSettings({{"RootPath", "/srv/web"}, {"MaxConnect", ""}, {"MaxTime", ""}, {"Port", ""}});
        storeSettings({{c.value, c.text}});
        LoadSettings(restart());
        const ServerSettings& s = *host().settings();
        // Picks the field by its name; a double holds all three, since MaxTime can be fractional.
        const double actual = std::string_view(c.value) == "MaxConnect" ? s.MaxConnect
                              : std::string_view(c.value) == "MaxTime"  ? s.MaxTime
                                                                        : s.Port;
        EXPECT_EQ(actual, c.expected);
    }
}

TEST_F(SettingsTest, ListFoldersIsOnOnlyForAStoredOne)
{
    struct Case {
        const char* name;
        const char* text;
        int32_t expected;
    };
    // Only the exact text "1" turns listing on, in both settings() and pending().
    const Case cases[] = {
        {"1 lists folders", "1", 1},
        {"missing keeps the specified 404", "", 0},
        {"0 keeps the specified 404", "0", 0},
        {"any other number is out of range", "2", 0},
        {"a word is no setting", "yes", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeSettings({{"RootPath", "/srv/web"}, {"ListFolders", c.text}});
        LoadSettings(restart());
        EXPECT_EQ(host().settings()->ListFolders, c.expected);
        EXPECT_EQ(host().pending().ListFolders, c.expected);
    }
}

TEST_F(SettingsTest, PersistentConnectionsReadTheirThreeValues)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> values;
        int32_t keepAlive;
        double time;
        int32_t max;
    };
    // Expected: the time may be fractional, a negative time or a zero limit reads as the default,
    // and only "1" switches keep-alive on.
    const Case cases[] = {
        {"missing: off, 5 seconds, 100 requests", {}, 0, 5, 100},
        {"on, 15 seconds, 3 requests", {{"KeepAlive", "1"}, {"KeepAliveTime", "15"}, {"KeepAliveMax", "3"}}, 1, 15, 3},
        {"half a second is kept", {{"KeepAlive", "1"}, {"KeepAliveTime", "0.5"}}, 1, 0.5, 100},
        {"2 is no switch", {{"KeepAlive", "2"}}, 0, 5, 100},
        {"a negative time and a zero limit read as their defaults",
         {{"KeepAliveTime", "-3"}, {"KeepAliveMax", "0"}}, 0, 5, 100},
        {"words read as the defaults", {{"KeepAliveTime", "long"}, {"KeepAliveMax", "many"}}, 0, 5, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeSettings({{"RootPath", "/srv/web"}, {"KeepAlive", ""}, {"KeepAliveTime", ""}, {"KeepAliveMax", ""}});
        for (const auto& [name, text] : c.values)
            storeSettings({{name.c_str(), text}});
        LoadSettings(restart());
        EXPECT_EQ(host().settings()->KeepAlive, c.keepAlive);
        EXPECT_EQ(host().settings()->KeepAliveTime, c.time);
        EXPECT_EQ(host().settings()->KeepAliveMax, c.max);
        EXPECT_EQ(host().pending().KeepAliveMax, c.max);
    }
}

TEST_F(SettingsTest, RootPathLosesOneTrailingSlashAndStartFileFollowsIt)
{
    // Exactly one trailing slash is dropped, and StartFile is RootPath followed by "/Index.htm".
    storeSettings({{"RootPath", "/srv/web/"}});
    LoadSettings(host());
    EXPECT_EQ(host().settings()->RootPath, "/srv/web");
    EXPECT_EQ(host().settings()->StartFile, "/srv/web/Index.htm");

    ASSERT_TRUE(SaveSettings(host()));
    EXPECT_EQ(stored("RootPath"), "/srv/web");
    EXPECT_EQ(stored("StartFile"), "") << "StartFile is never written";
}

TEST_F(SettingsTest, AutoStartWritesAndRemovesTheRunValueAndTheAutostartEntryTogether)
{
    storeSettings({{"RootPath", "/srv/web"}});
    LoadSettings(host());
    // The autostart entry is expected under the isolated environment's config folder.
    const std::string entry = env.path("config/autostart/nimbra.desktop");
    ASSERT_EQ(autostartEntryPath(), entry);

    PendingSettings pending = host().pending();
    pending.AutoStart = 1;
    host().setPending(pending);
    ASSERT_TRUE(SaveSettings(host()));
    // Switching on writes the Run value in its own case and an entry whose Exec line quotes the
    // program path and passes Hide.
    EXPECT_EQ(registry.GetString(kHostRoot, kRunKey, kRunValue), app + "nimbra Hide") << "not upper-cased";
    ASSERT_TRUE(fileExists(entry));
    EXPECT_NE(readFile(entry).find("\nExec=\"" + app + "nimbra\" Hide\n"), std::string::npos) << readFile(entry);

    pending.AutoStart = 0;
    host().setPending(pending);
    ASSERT_TRUE(SaveSettings(host()));
    // Switching off removes the Run value itself, not just its text, and deletes the entry file.
    EXPECT_EQ(registry.GetString(kHostRoot, kRunKey, kRunValue), "");
    EXPECT_FALSE(registry.store()->getValue(kHostRoot, kRunKey, kRunValue).has_value());
    EXPECT_FALSE(fileExists(entry));
}

// The settings a store holds before it is damaged or locked.
void storeRealSettings(const std::string& root)
{
    // Each caller sets NIMBRA_REGISTRY to the path it later checks before calling this.
    Apiloft::Registry store;
    store.SaveString(kHostRoot, kSettingsKey, "RootPath", root);
    // 8123 differs from the default 80, so a load that shows it read the real store.
    store.SaveString(kHostRoot, kSettingsKey, "Port", "8123");
}

TEST(SettingsStoreThatCannotBeRead, StopsTheStartNamesTheFileAndChangesNothing)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> spoil;
        const char* reason;  // SQLite's words
    };
    const Case cases[] = {
        {"a folder in the file's place", [](const std::string& path) { ::mkdir(path.c_str(), 0700); },
         "unable to open database file"},
        {"a file that is no database",
         [](const std::string& path) { writeFile(path, std::string(4096, 'x') + "not a store"); },
         "file is not a database"},
        {"a store cut off in the middle",
         [](const std::string& path) {
             storeRealSettings("/srv/web");
             const std::string whole = readFile(path);
             // The store must be big enough that cutting it in half leaves a damaged database.
             ASSERT_GT(whole.size(), 4096u);
             writeFile(path, whole.substr(0, whole.size() / 2));
         },
         "malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own environment, so a spoiled file cannot reach the next case.
        testing_support::IsolatedEnvironment env;
        const std::string path = env.path("config/registry.db");
        env.set("NIMBRA_REGISTRY", path);
        ::mkdir(env.path("config").c_str(), 0700);
        c.spoil(path);
        // In the folder case there is no file content, so the comparison at the end is skipped.
        const bool isFile = fileExists(path) && readFile(path).size() > 0;
        const std::string before = isFile ? readFile(path) : std::string();

        const DiagnosticsRecorder recorder;
        HostState host(env.path("app/"));
        std::string error;
        // The start fails and the error names the path, SQLite's reason and what to do.
        EXPECT_FALSE(StartHost(host, &error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find("请从备份恢复"), std::string::npos) << "says what to do: " << error;
        // Nothing goes to diagnostics; only the caller sees the error.
        EXPECT_TRUE(recorder.texts().empty()) << "the caller, who gets the error, decides how to tell it";
        EXPECT_TRUE(host.settings()->RootPath.empty()) << "no defaults were taken for the settings";
        EXPECT_FALSE(fileExists(env.path("app/DurevivozAVE/Run/EXE.run"))) << "no first run";
        if (isFile) {
            EXPECT_EQ(readFile(path), before) << "the store is left as it was";
        }
    }
}

TEST(SettingsStoreLocked, IsWaitedForAndThenTheRealSettingsAreLoaded)
{
    testing_support::IsolatedEnvironment env;
    const std::string path = env.path("config/registry.db");
    env.set("NIMBRA_REGISTRY", path);
    storeRealSettings("/srv/web");
    // A second connection holds an exclusive transaction, keeping the store locked.
    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &locker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    const DiagnosticsRecorder recorder;
    HostState host(env.path("app/"));  // its store stays locked past the busy timeout
    // Constructing the host already finds the store locked; openFailure() shows why, if not.
    ASSERT_TRUE(host.RegObj.storeLocked()) << host.RegObj.openFailure();
    std::string error;
    // The third argument is asked whether to keep waiting; answering false ends the start with an
    // error.
    EXPECT_FALSE(StartHost(host, &error, [] { return false; })) << "whoever waits may stop waiting";
    EXPECT_FALSE(error.empty());

    int asked = 0;
    // The callback frees the lock and answers true, so the start tries again and loads; asked
    // stays 1, showing one wait was enough.
    const bool started = StartHost(host, &error, [&] {
        ++asked;
        sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr);  // the other program lets go
        return true;
    });
    sqlite3_close(locker);
    ASSERT_TRUE(started) << error;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(host.settings()->Port, 8123);
    EXPECT_EQ(host.settings()->RootPath, "/srv/web");
    // The first diagnostic names the store's path and says that it waits.
    const std::vector<std::string> said = recorder.texts();
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said[0].find(path), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("锁定"), std::string::npos) << "says that it waits: " << said[0];
}

TEST(AutoStartEntry, QuotesTheProgramPathAsTheDesktopEntryFormatAsks)
{
    // Worked example: TryExec only doubles the backslash; Exec quotes the path, puts a backslash
    // before $ and before the backslash, doubles every backslash again (so one becomes four), and
    // doubles % to %%.
    EXPECT_EQ(autostartEntryText("/opt/my apps/$x\\y%/nimbra"),
              "[Desktop Entry]\nType=Application\nName=Nimbra Services\n"
              "TryExec=/opt/my apps/$x\\\\y%/nimbra\n"
              "Exec=\"/opt/my apps/\\\\$x\\\\\\\\y%%/nimbra\" Hide\n"
              "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
}

TEST_F(SettingsTest, ExitSavesOnlyWhatChangedSoStoreEditsSurvive)
{
    storeSettings({{"RootPath", "/srv/web"}, {"AuthPass", *hashPassword("secret")}});
    LoadSettings(host());
    // The store is changed behind the loaded host's back.
    storeSettings({{"ServerName", "Edited meanwhile"}});

    ASSERT_TRUE(SaveSettingsAtExit(host()));
    // Nothing changed in pending(), so nothing was written and the outside edit stays.
    EXPECT_EQ(stored("ServerName"), "Edited meanwhile") << "nothing changed, so nothing was written";

    PendingSettings pending = host().pending();
    pending.Port = 8081;
    host().setPending(pending);
    ASSERT_TRUE(SaveSettingsAtExit(host()));
    EXPECT_EQ(stored("Port"), "8081");
}

TEST_F(SettingsTest, ClearAuthPassTypedIntoTheStoreWorksAndIsHashedAtTheNextSave)
{
    storeSettings({{"RootPath", "/srv/web"}, {"NeedAuth", "1"}, {"AuthName", "ops"}, {"AuthPass", "typed in"}});
    LoadSettings(host());
    // Basic credentials are "name:password" in Base64; a password typed clear into the store still
    // matches.
    EXPECT_TRUE(authenticate(host(), platform::base64EncodeBytes("ops:typed in")));

    // The clear password is replaced by its hash at this save.
    ASSERT_TRUE(SaveSettingsAtExit(host()));
    EXPECT_TRUE(isPasswordHash(stored("AuthPass")));
    EXPECT_TRUE(verifyPassword(stored("AuthPass"), "typed in"));
}

TEST(StartsHidden, OnlyTheExactWordHideSurroundedByBlanks)
{
    // Only the exact, case-sensitive word Hide counts, with blanks or tabs around it allowed.
    EXPECT_TRUE(startsHidden("Hide"));
    EXPECT_TRUE(startsHidden("  Hide \t"));
    EXPECT_FALSE(startsHidden("hide"));
    EXPECT_FALSE(startsHidden("Hide now"));
    EXPECT_FALSE(startsHidden(""));
}

}  // namespace
}  // namespace nimbra::testing
