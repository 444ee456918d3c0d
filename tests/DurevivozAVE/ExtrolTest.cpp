// Extrol run as the real program from the runtime tree, against a private store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProgram.h"
#include "CodePage.h"
#include "ExtensionRegistry.h"
#include "HostKeys.h"
#include "Registry.h"
#include "TestEnvironment.h"

namespace {

using nimbra::kDriverBaseKey;
using nimbra::kHostRoot;
using testing_support::writeFile;

// What one run of Extrol leaves behind: its exit code and its standard error text. The -1 start
// value is what the refusal test rules out, as its sign that the program ran and exited.
struct Outcome {
    int exitCode = -1;
    std::string message;  // standard error
};

// Runs the built Extrol from the runtime tree with args as its arguments. Only the exit code and
// standard error are kept; standard output is never looked at.
Outcome runExtrol(const std::vector<std::string>& args)
{
    const testing_support::ChildResult result = testing_support::runBuiltProgram("DurevivozAVE/Extrol", args);
    return {result.exitCode, result.err};
}

class ExtrolTest : public ::testing::Test {
protected:
    // Writes text to a file at name inside the private environment and returns its full path, so a
    // test can pass it straight to Extrol.
    std::string describe(const std::string& name, const std::string& text)
    {
        const std::string path = env.path(name);
        writeFile(path, text);
        return path;
    }
    // Reads a value stored directly under the driver base key, such as the ExpCount counter or an
    // ExpN entry naming a type.
    std::string base(std::string_view name) { return registry.GetString(kHostRoot, kDriverBaseKey, name); }
    // Reads from the per-driver subkey, which is the base key plus "." plus the type. For type
    // "asp" that is kDriverBaseKey + ".asp", the ".asp" subkey the listing test expects.
    std::string driverValue(std::string_view type, std::string_view name)
    {
        return registry.GetString(kHostRoot, std::string(kDriverBaseKey) + "." + std::string(type), name);
    }

    testing_support::IsolatedEnvironment env;
    // Read after each run to see what the separate Extrol process wrote to the store.
    Apiloft::Registry registry;
    // The lines sit in [ExpandingInfo] and end in CRLF. The first test expects Run to be stored as
    // Command and RunPar as Parameter, while Title, Setup, Company and Version keep their names
    // and State is set to 1.
    const std::string asp = "[ExpandingInfo]\r\nTitle=ASP 驱动\r\nRun=/opt/asp/run\r\nRunPar=-q %s\r\n"
                            "Setup=/opt/asp/setup\r\nType=asp\r\nCompany=Vendor\r\nVersion=2.1\r\n";
};

TEST_F(ExtrolTest, FirstRegistrationWritesTheDriverAsTheDescriptionSays)
{
    const Outcome outcome = runExtrol({describe("asp.ini", asp)});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.message;
    EXPECT_EQ(outcome.message, "") << "silent on success";

    // On an empty store the counter becomes 1 and Exp1 holds the type.
    EXPECT_EQ(base("ExpCount"), "1");
    EXPECT_EQ(base("Exp1"), "asp");
    EXPECT_EQ(driverValue("asp", "Title"), "ASP 驱动");
    EXPECT_EQ(driverValue("asp", "State"), "1");
    EXPECT_EQ(driverValue("asp", "Command"), "/opt/asp/run");
    EXPECT_EQ(driverValue("asp", "Parameter"), "-q %s");
    EXPECT_EQ(driverValue("asp", "Setup"), "/opt/asp/setup");
    EXPECT_EQ(driverValue("asp", "Company"), "Vendor");
    EXPECT_EQ(driverValue("asp", "Version"), "2.1");
}

TEST_F(ExtrolTest, AppendsAfterExistingEntriesLeavingThemUntouched)
{
    // Three entries are seeded, so the run must append as Exp4 and raise the count from 3 to 4
    // while Exp1 to Exp3 keep their values.
    registry.SaveString(kHostRoot, kDriverBaseKey, "ExpCount", "3");
    for (const char* k : {"1", "2", "3"})
        registry.SaveString(kHostRoot, kDriverBaseKey, std::string("Exp") + k, std::string("type") + k);

    ASSERT_EQ(runExtrol({describe("asp.ini", asp)}).exitCode, 0);

    EXPECT_EQ(base("ExpCount"), "4");
    EXPECT_EQ(base("Exp4"), "asp");
    EXPECT_EQ(base("Exp1"), "type1");
    EXPECT_EQ(base("Exp2"), "type2");
    EXPECT_EQ(base("Exp3"), "type3");
}

TEST_F(ExtrolTest, BlanksAroundThePathAreIgnoredAndTwoRunsGiveTwoEntriesOfOneKey)
{
    // The folder name "my drivers" holds a blank, so one path serves both the trimmed-argument run
    // and the split-argument run.
    const std::string path = describe("my drivers/asp.ini", asp);
    const std::string folder = env.path("my");
    ASSERT_EQ(runExtrol({"  " + path + " \t"}).exitCode, 0);
    // A path with a blank that the shell split into two words is joined again.
    ASSERT_EQ(runExtrol({folder, "drivers/asp.ini"}).exitCode, 0);

    // Each run appends a new ExpN even for the same type, but both share the one ".asp" subkey, so
    // listing the subkeys shows only it.
    EXPECT_EQ(base("ExpCount"), "2");
    EXPECT_EQ(base("Exp1"), "asp");
    EXPECT_EQ(base("Exp2"), "asp");
    EXPECT_EQ(registry.store()->listSubkeys(kHostRoot, kDriverBaseKey), std::vector<std::string>{".asp"});
}

TEST_F(ExtrolTest, DescriptionInGb18030IsReadAsChineseText)
{
    // The bytes on disk are GB18030, so the stored title only equals the UTF-8 literal if Extrol
    // decodes them.
    const std::string path = describe(
        "gbk.ini", platform::toCodePage("[ExpandingInfo]\r\nTitle=中文驱动程序\r\nType=nsp\r\n", platform::CodePage::Gb18030));
    ASSERT_EQ(runExtrol({path}).exitCode, 0);
    EXPECT_EQ(driverValue("nsp", "Title"), "中文驱动程序");
}

TEST_F(ExtrolTest, UnreadableOrTypelessDescriptionIsRefusedAndNothingIsWritten)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // Every case must end with a nonzero exit code other than -1, a message on standard error, and
    // no values or subkeys under the base key.
    const Case cases[] = {
        {"no path at all", {}},
        {"a missing file", {env.path("missing.ini")}},
        {"a folder instead of a file", {env.path("tmp")}},
        {"a description without Type", {describe("notype.ini", "[ExpandingInfo]\r\nTitle=x\r\nRun=/bin/true\r\n")}},
        {"Type in another section", {describe("other.ini", "[Other]\r\nType=asp\r\n")}},
        {"a Type that names a path", {describe("path.ini", "[ExpandingInfo]\r\nType=../../x\r\n")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = runExtrol(c.args);
        EXPECT_NE(outcome.exitCode, 0);
        EXPECT_NE(outcome.exitCode, -1) << "the program ran and exited";
        EXPECT_FALSE(outcome.message.empty());
        EXPECT_TRUE(registry.store()->listValues(kHostRoot, kDriverBaseKey).empty());
        EXPECT_TRUE(registry.store()->listSubkeys(kHostRoot, kDriverBaseKey).empty());
    }
}

TEST_F(ExtrolTest, AStoreThatCannotBeOpenedIsToldInOneLineWithItsFileAndReason)
{
    const std::string description = describe("asp.ini", asp);
    // Opening a folder as the database file has to fail before anything is written.
    env.set("NIMBRA_REGISTRY", env.path("tmp"));  // a folder where the database file belongs

    const Outcome outcome = runExtrol({description});

    EXPECT_EQ(outcome.exitCode, 1);
    ASSERT_FALSE(outcome.message.empty());
    // One line means the only newline is the last character, so its index must equal size - 1.
    EXPECT_EQ(outcome.message.find('\n'), outcome.message.size() - 1) << "one line: " << outcome.message;
    EXPECT_EQ(outcome.message.rfind("Extrol: ", 0), 0u) << outcome.message;
    EXPECT_NE(outcome.message.find(env.path("tmp")), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.message.find("unable to open database file"), std::string::npos) << outcome.message;
    EXPECT_EQ(base("ExpCount"), "");
}

TEST_F(ExtrolTest, ARunBesideTheDescriptionIsRegisteredByItsWholePath)
{
    struct Case {
        const char* name;
        std::string description;
        std::string type;
        std::string command;
    };
    // A file named php-run beside php.ini lets Run=php-run resolve to its full path.
    writeFile(env.path("drivers/php-run"), "a driver");
    // Run is expected to become the whole path when a file of that name sits in the description's
    // folder. Otherwise it is kept as given, so the lookup happens through PATH at run time.
    const Case cases[] = {
        {"the standard CGI driver's own description", std::string(NIMBRA_APP_DIR) + "DurevivozAVE/CGI/ScriptCgi.ini",
         "CGI", std::string(NIMBRA_APP_DIR) + "DurevivozAVE/CGI/ScriptCgi"},
        {"a file beside the description", describe("drivers/php.ini", "[ExpandingInfo]\r\nRun=php-run\r\nType=php\r\n"),
         "php", env.path("drivers/php-run")},
        {"a name with no file beside it stays, for PATH", describe("drivers/py.ini",
                                                                  "[ExpandingInfo]\r\nRun=python3\r\nType=py\r\n"),
         "py", "python3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = runExtrol({c.description});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.message;
        EXPECT_EQ(driverValue(c.type, "Command"), c.command);
        EXPECT_EQ(driverValue(c.type, "State"), "1");
    }
    // Of the three types, only CGI is checked here for an empty Parameter.
    EXPECT_EQ(driverValue("CGI", "Parameter"), "") << "a script's own #! line picks its interpreter";
}

}  // namespace
