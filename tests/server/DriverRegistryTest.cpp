/*
 * Checks how driver records are registered in and deleted from the settings store, how run lists
 * of permitted folders are written and read, and how MayRunDriver combines a driver's State with
 * its run list. The registry tests build records with driver() and inspect ExpCount, the numbered
 * ExpN entries and the per-type key directly. The run-list tests work on files in an isolated
 * folder and switch the system code page, restoring it afterwards. RunPermissionTest registers an
 * EXE driver with one listed folder before each test, so each case changes only the state or the
 * list.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CodePage.h"
#include "Diagnostics.h"
#include "DiagnosticsRecorder.h"
#include "ExtensionRegistry.h"
#include "HostDrivers.h"
#include "HostFixture.h"
#include "RunList.h"

namespace nimbra::testing {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

// Builds a full record whose Command follows its type; State 1 is the value under which
// MayRunDriver admits a listed folder in the run tests.
ExpRecord driver(const std::string& type, const std::string& title = "driver")
{
    ExpRecord record;
    record.Title = title;
    record.Command = "/opt/drivers/" + type;
    record.Parameter = "-x";
    record.Setup = "/opt/drivers/setup";
    record.ExpType = type;
    record.Company = "Vendor";
    record.Version = "1.0";
    record.State = 1;
    return record;
}

class DriverRegistryTest : public HostFixture {
protected:
    // Reads a value straight from the driver base key, where ExpCount and the numbered ExpN
    // entries live.
    std::string base(std::string_view name) { return registry.GetString(kHostRoot, kDriverBaseKey, name); }
    bool driverKeyExists(std::string_view type)
    {
        // Each type has its own key, named after the base key, a dot and the type.
        return registry.store()->keyExists(kHostRoot, std::string(kDriverBaseKey) + "." + std::string(type));
    }
};

TEST_F(DriverRegistryTest, FirstRegistrationWritesCountEntryAndDriverKey)
{
    // The host overload returns the new entry's 1-based number and also updates host().ExpNumber.
    // ExpN holds the type, and the record goes under the type's key and reads back equal,
    // non-ASCII title included.
    ASSERT_EQ(RegisterExtension(host(), driver("EXE", "Corvanta Nimbra CGI 服务驱动程序")), 1);
    EXPECT_EQ(host().ExpNumber, 1);
    EXPECT_EQ(base("ExpCount"), "1");
    EXPECT_EQ(base("Exp1"), "EXE");
    EXPECT_EQ(ReadExtension(registry, "EXE"), driver("EXE", "Corvanta Nimbra CGI 服务驱动程序"));
    EXPECT_EQ(registry.GetString(kHostRoot, std::string(kDriverBaseKey) + ".EXE", "State"), "1");

    ASSERT_EQ(RegisterExtension(host(), driver("asp")), 2);
    EXPECT_EQ(base("ExpCount"), "2");
    EXPECT_EQ(base("Exp2"), "asp");
    EXPECT_EQ(host().ExpNumber, 2);
}

TEST_F(DriverRegistryTest, StateIsStoredAsTheLastDigitOfItsNumber)
{
    ExpRecord record = driver("php");
    // A State of 10 is stored as "0", its last decimal digit.
    record.State = 10;
    ASSERT_EQ(RegisterExtension(registry, record), 1);
    EXPECT_EQ(registry.GetString(kHostRoot, std::string(kDriverBaseKey) + ".php", "State"), "0");
}

TEST_F(DriverRegistryTest, DeletingTheSecondOfThreeRenumbersTheRest)
{
    for (const char* type : {"EXE", "asp", "php"})
        ASSERT_GT(RegisterExtension(registry, driver(type, std::string("title of ") + type)), 0);

    // Deleting number 2 shifts Exp3 down to Exp2 and clears Exp3. It also removes asp's key, while
    // php keeps its key and its record.
    ASSERT_TRUE(DeleteExtension(registry, 2));

    EXPECT_EQ(base("ExpCount"), "2");
    EXPECT_EQ(base("Exp1"), "EXE");
    EXPECT_EQ(base("Exp2"), "php");
    EXPECT_EQ(base("Exp3"), "");
    EXPECT_FALSE(driverKeyExists("asp"));
    EXPECT_TRUE(driverKeyExists("php"));
    const std::vector<ExtensionEntry> left = ListExtensions(registry);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1].number, 2);
    EXPECT_EQ(left[1].title, "title of php");
    EXPECT_EQ(left[1].state, "1");
}

TEST_F(DriverRegistryTest, TypeRegisteredTwiceKeepsItsDriverKeyUntilTheLastEntryGoes)
{
    // "asp" and "ASP" share one driver key: deleting the first entry leaves the key for the
    // second, and deleting the second removes it and brings ExpCount to "0". Deleting from an
    // empty list then fails and fills the error text.
    ASSERT_GT(RegisterExtension(registry, driver("asp")), 0);
    ASSERT_GT(RegisterExtension(registry, driver("ASP")), 0);
    ASSERT_TRUE(DeleteExtension(registry, 1));
    EXPECT_TRUE(driverKeyExists("asp"));
    ASSERT_TRUE(DeleteExtension(registry, 1));
    EXPECT_FALSE(driverKeyExists("asp"));
    EXPECT_EQ(base("ExpCount"), "0");

    std::string error;
    EXPECT_FALSE(DeleteExtension(registry, 1, &error)) << "nothing is left to delete";
    EXPECT_FALSE(error.empty());
}

TEST_F(DriverRegistryTest, TypeThatWouldReachAnotherKeyOrFileIsRefusedBeforeAnyWrite)
{
    // An empty type, a parent step, a backslash and a line break are all refused. The call returns
    // 0 with an error, and ExpCount stays unset, showing that nothing was written first.
    for (const char* type : {"", "../x", "a\\b", "a\nb"}) {
        SCOPED_TRACE(type);
        std::string error;
        EXPECT_EQ(RegisterExtension(registry, driver(type), &error), 0);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(base("ExpCount"), "");
    }
}

TEST(RunListFormat, RecordsFollowTheCommaAndQuoteRules)
{
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> records;
    };
    // Quoted records may hold commas. Unquoted ones end at a comma and lose the blanks around
    // them. CR LF, a bare LF and blank lines all separate records.
    const Case cases[] = {
        {"quoted records, one per line", "\"/a/\"\r\n\"/b c/\"\r\n", {"/a/", "/b c/"}},
        {"a comma inside quotes belongs to the record", "\"/a,b/\"\r\n", {"/a,b/"}},
        {"unquoted records end at commas, blanks dropped", "  /a/ , /b/\r\n", {"/a/", "/b/"}},
        {"bare LF line ends and blank lines", "\"/a/\"\n\n\"/b/\"", {"/a/", "/b/"}},
        {"an empty file lists nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseRunList(c.text), c.records);
    }
}

TEST(RunListFormat, ChineseFolderNamesRoundTripInBothCodePages)
{
    testing_support::IsolatedEnvironment env;
    const std::vector<std::string> folders = {"/srv/网站/程序/", "/srv/a,b/"};
    for (const platform::CodePage codePage : {platform::CodePage::Utf8, platform::CodePage::Gb18030}) {
        SCOPED_TRACE(platform::codePageName(codePage));
        platform::setSystemCodePageForTesting(codePage);
        // The list's path takes the type without its leading dot and in capitals, as CGI.run under
        // the fixed Run folder. The file is written in the system code page, each record quoted
        // and ended by CR LF, so the comma in "/srv/a,b/" stays inside its record.
        const std::string path = runListPathUnder(env.path("app/"), ".cgi");
        EXPECT_EQ(path, env.path("app/DurevivozAVE/Run/CGI.run"));
        std::string error;
        ASSERT_TRUE(writeRunList(path, folders, &error)) << error;
        EXPECT_EQ(readFile(path), platform::toCodePage("\"/srv/网站/程序/\"\r\n\"/srv/a,b/\"\r\n", codePage));
        EXPECT_EQ(readRunList(path), folders);
    }
    platform::setSystemCodePageForTesting(std::nullopt);
}

TEST(RunListFormat, DirectoryThatCannotBeARecordIsRefused)
{
    testing_support::IsolatedEnvironment env;
    std::string error;
    // A folder name holding a double quote cannot be written as a quoted record, so the write
    // fails, no file appears, and reading the missing list gives no value.
    EXPECT_FALSE(writeRunList(env.path("x.run"), {"/srv/say \"hi\"/"}, &error));
    EXPECT_FALSE(testing_support::fileExists(env.path("x.run")));
    EXPECT_FALSE(readRunList(env.path("x.run")).has_value());
}

TEST(RunListFormat, RewritingAListReplacesItWholeAndLeavesNothingBesideIt)
{
    testing_support::IsolatedEnvironment env;
    const std::string path = runListPathUnder(env.path("app/"), "EXE");
    std::string error;
    ASSERT_TRUE(writeRunList(path, {"/srv/web/a/", "/srv/web/b/"}, &error)) << error;
    ASSERT_TRUE(writeRunList(path, {"/srv/web/c/"}, &error)) << error;
    // The rewrite replaces the whole content, and afterwards the folder holds only EXE.run, with
    // no temporary or backup file beside it.
    EXPECT_EQ(readFile(path), "\"/srv/web/c/\"\r\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(env.path("app/DurevivozAVE/Run/")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"EXE.run"});

    writeFile(env.path("blocker"), "a file where a folder belongs");
    // A file standing where a folder of the path belongs makes the write fail, and the error names
    // that path together with the system's text for ENOTDIR.
    EXPECT_FALSE(writeRunList(env.path("blocker/Run/EXE.run"), {"/srv/web/c/"}, &error));
    EXPECT_NE(error.find(env.path("blocker")), std::string::npos) << error;
    EXPECT_NE(error.find(platform::systemReason(ENOTDIR)), std::string::npos) << error;
}

class RunPermissionTest : public DriverRegistryTest {
protected:
    // Before each test: one EXE driver with state 1, whose run list admits only /srv/web/cgi/.
    void SetUp() override
    {
        ASSERT_GT(RegisterExtension(host(), driver("EXE")), 0);
        ASSERT_TRUE(writeRunList(RunListPath(host(), "EXE"), {"/srv/web/cgi/"}, nullptr));
    }
    void setState(const std::string& state)
    {
        // Writes State straight into the store, outside registration, so the tests can see whether
        // it is read on the next request.
        registry.SaveString(kHostRoot, std::string(kDriverBaseKey) + ".EXE", "State", state);
    }
};

TEST_F(RunPermissionTest, RequestRunsOnlyFromAListedDirectoryWithStateOne)
{
    struct Case {
        const char* name;
        const char* localUrl;
        bool mayRun;
    };
    // Only the listed folder itself admits a request. The match is exact and case-sensitive, so a
    // sub-folder, a parent or another letter case does not run. The type is passed with its
    // leading dot.
    const Case cases[] = {
        {"the listed directory runs", "/srv/web/cgi/run.exe", true},
        {"the same name in other letter case is another folder", "/srv/web/CGI/run.exe", false},
        {"a sub-directory of a listed one does not run", "/srv/web/cgi/sub/run.exe", false},
        {"the parent of a listed one does not run", "/srv/web/run.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MayRunDriver(host(), ".EXE", c.localUrl), c.mayRun);
    }
}

TEST_F(RunPermissionTest, StateAndRunListChangesApplyToTheNextRequest)
{
    const std::string url = "/srv/web/cgi/run.exe";
    ASSERT_TRUE(MayRunDriver(host(), ".EXE", url));

    // Each call reads State and the list afresh, so a change made between requests applies to the
    // very next one.
    setState("0");
    EXPECT_FALSE(MayRunDriver(host(), ".EXE", url)) << "state 0 refuses even a listed directory";
    setState("1");
    ASSERT_TRUE(MayRunDriver(host(), ".EXE", url));

    ASSERT_TRUE(writeRunList(RunListPath(host(), "EXE"), {"/srv/web/other/"}, nullptr));
    EXPECT_FALSE(MayRunDriver(host(), ".EXE", url)) << "a rewritten list is read again";
    EXPECT_TRUE(MayRunDriver(host(), ".EXE", "/srv/web/other/x.exe"));

    std::remove(RunListPath(host(), "EXE").c_str());
    EXPECT_FALSE(MayRunDriver(host(), ".EXE", "/srv/web/other/x.exe")) << "a missing list admits nothing";
}

TEST_F(RunPermissionTest, ARunListThatCannotBeReadRefusesItsTypeAndSaysSoOnce)
{
    const std::string list = RunListPath(host(), "EXE");
    ASSERT_EQ(std::remove(list.c_str()), 0);
    // A folder at the list's path makes reading fail with EISDIR. Both requests are refused, but
    // the recorder must see a single message naming the list and that reason.
    ASSERT_EQ(::mkdir(list.c_str(), 0700), 0);  // a folder where the list belongs

    const testing_support::DiagnosticsRecorder recorder;
    EXPECT_FALSE(MayRunDriver(host(), ".EXE", "/srv/web/cgi/run.exe"));
    EXPECT_FALSE(MayRunDriver(host(), ".EXE", "/srv/web/cgi/run.exe"));

    const std::vector<std::string> lines = recorder.texts();
    ASSERT_EQ(lines.size(), 1u) << "said once, not with every request";
    EXPECT_NE(lines[0].find(list), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(platform::systemReason(EISDIR)), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace nimbra::testing
