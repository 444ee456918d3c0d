#include <gtest/gtest.h>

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
    EXPECT_EQ(s.ServerUrl, platform::toLowerAscii(host().HostComputerName));
    EXPECT_EQ(s.RootPath, app + "WEBServer/system");
    EXPECT_EQ(s.StartFile, app + "WEBServer/system/Index.htm");
    EXPECT_EQ(s.Pestwatch, app + "Pestwatch/Virus.exe");
    EXPECT_EQ(s.DiaryFile, "Diary/Diary.log");
    EXPECT_EQ(s.AuthName, "Corvanta");

    const std::pair<const char*, std::string> saved[] = {
        {"AppPath", app}, {"MaxConnect", "100"}, {"MaxTime", "40"}, {"AutoStart", "0"}, {"Port", "80"},
        {"RootPath", app + "WEBServer/system"}, {"Pestwatch", app + "Pestwatch/Virus.exe"},
        {"ServerName", "Corvanta WEBServer"}, {"DiaryFile", "Diary/Diary.log"}, {"UseDiary", "0"},
        {"NeedAuth", "0"}, {"AllAuth", "0"}, {"AuthName", "Corvanta"},
    };
    for (const auto& [name, text] : saved)
        EXPECT_EQ(stored(name), text) << name;
    EXPECT_TRUE(isPasswordHash(stored("AuthPass")));
    EXPECT_TRUE(verifyPassword(stored("AuthPass"), "Vessimard"));

    EXPECT_EQ(registry.GetString(kHostRoot, kDriverBaseKey, "ExpCount"), "1");
    EXPECT_EQ(registry.GetString(kHostRoot, kDriverBaseKey, "Exp1"), "EXE");
    EXPECT_EQ(ReadExtension(registry, "EXE"), builtInDriver(app));
    EXPECT_EQ(host().ExpNumber, 1);
    EXPECT_EQ(readFile(app + "DurevivozAVE/Run/EXE.run"), "\"" + app + "WEBServer/system/nimbrahelp/\"\r\n");
}

TEST_F(SettingsTest, SecondStartRepeatsNoneOfTheFirstRun)
{
    StartHost(host());
    const std::string hash = stored("AuthPass");
    const std::string runList = app + "DurevivozAVE/Run/EXE.run";
    writeFile(runList, "\"/edited/by/the/administrator/\"\r\n");

    StartHost(restart());

    EXPECT_EQ(registry.GetString(kHostRoot, kDriverBaseKey, "ExpCount"), "1");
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
        storeSettings({{"RootPath", "/srv/web"}, {"MaxConnect", ""}, {"MaxTime", ""}, {"Port", ""}});
        storeSettings({{c.value, c.text}});
        LoadSettings(restart());
        const ServerSettings& s = *host().settings();
        const double actual = std::string_view(c.value) == "MaxConnect" ? s.MaxConnect
                              : std::string_view(c.value) == "MaxTime"  ? s.MaxTime
                                                                        : s.Port;
        EXPECT_EQ(actual, c.expected);
    }
}

TEST_F(SettingsTest, RootPathLosesOneTrailingSlashAndStartFileFollowsIt)
{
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
    const std::string entry = env.path("config/autostart/nimbra.desktop");
    ASSERT_EQ(autostartEntryPath(), entry);

    PendingSettings pending = host().pending();
    pending.AutoStart = 1;
    host().setPending(pending);
    ASSERT_TRUE(SaveSettings(host()));
    EXPECT_EQ(registry.GetString(kHostRoot, kRunKey, kRunValue), app + "nimbra Hide") << "not upper-cased";
    ASSERT_TRUE(fileExists(entry));
    EXPECT_NE(readFile(entry).find("\nExec=\"" + app + "nimbra\" Hide\n"), std::string::npos) << readFile(entry);

    pending.AutoStart = 0;
    host().setPending(pending);
    ASSERT_TRUE(SaveSettings(host()));
    EXPECT_EQ(registry.GetString(kHostRoot, kRunKey, kRunValue), "");
    EXPECT_FALSE(registry.store()->getValue(kHostRoot, kRunKey, kRunValue).has_value());
    EXPECT_FALSE(fileExists(entry));
}

TEST(SettingsWithoutAStore, ServerStartsOnDefaultsAndTheStoreProblemIsToldOnce)
{
    testing_support::IsolatedEnvironment env;
    env.set("NIMBRA_REGISTRY", env.path("tmp"));  // a folder where the database file belongs
    const DiagnosticsRecorder recorder;
    HostState host(env.path("app/"));
    ASSERT_FALSE(host.RegObj.usable());

    StartHost(host);
    const std::vector<std::string> problems = recorder.texts();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(env.path("tmp")), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("unable to open database file"), std::string::npos) << "SQLite's reason";
    EXPECT_EQ(host.settings()->Port, 80);
    EXPECT_EQ(host.settings()->RootPath, env.path("app/WEBServer/system"));
    EXPECT_FALSE(testing_support::fileExists(env.path("app/DurevivozAVE/Run/EXE.run")));
    StartHost(host);
    EXPECT_EQ(recorder.texts().size(), 1u) << "told once";

    std::string error;
    EXPECT_FALSE(SaveSettings(host, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(recorder.texts().size(), 1u) << "the caller, who gets the error, decides whether to tell it";
}

TEST(AutoStartEntry, QuotesTheProgramPathAsTheDesktopEntryFormatAsks)
{
    EXPECT_EQ(autostartEntryText("/opt/my apps/$x\\y%/nimbra"),
              "[Desktop Entry]\nType=Application\nName=Nimbra Services\n"
              "Exec=\"/opt/my apps/\\\\$x\\\\\\\\y%%/nimbra\" Hide\n"
              "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
}

TEST_F(SettingsTest, ExitSavesOnlyWhatChangedSoStoreEditsSurvive)
{
    storeSettings({{"RootPath", "/srv/web"}, {"AuthPass", *hashPassword("secret")}});
    LoadSettings(host());
    storeSettings({{"ServerName", "Edited meanwhile"}});

    ASSERT_TRUE(SaveSettingsAtExit(host()));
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
    EXPECT_TRUE(authenticate(host(), platform::base64EncodeBytes("ops:typed in")));

    ASSERT_TRUE(SaveSettingsAtExit(host()));
    EXPECT_TRUE(isPasswordHash(stored("AuthPass")));
    EXPECT_TRUE(verifyPassword(stored("AuthPass"), "typed in"));
}

TEST(StartsHidden, OnlyTheExactWordHideSurroundedByBlanks)
{
    EXPECT_TRUE(startsHidden("Hide"));
    EXPECT_TRUE(startsHidden("  Hide \t"));
    EXPECT_FALSE(startsHidden("hide"));
    EXPECT_FALSE(startsHidden("Hide now"));
    EXPECT_FALSE(startsHidden(""));
}

}  // namespace
}  // namespace nimbra::testing
