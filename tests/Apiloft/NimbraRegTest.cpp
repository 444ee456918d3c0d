/*
 * Runs the built registry tool as a separate process and checks its exit codes, messages and
 * output, then reads the store directly or through Registry to confirm what the tool changed. Each
 * test gets the fresh private store of StoreTest, so values a test saves before running the tool
 * are what the tool finds. Usage errors exit 2 with the usage text; refusals and missing keys exit
 * 1 without it; success exits 0 with nothing on standard error.
 */
#include <gtest/gtest.h>

#include "ApiloftFixture.h"
#include "ChildProgram.h"

using namespace Apiloft;
using apiloft_test::runNimbraReg;
using apiloft_test::StoreTest;
using Args = std::vector<std::string>;

namespace {

// The path below the root. kKey names it with the short root, as callers type it; kLongKey uses
// the full root name that the tool prints in its output and errors.
const std::string kPath = "Software\\Corvanta\\Trevox\\Services\\Nimbra";
const std::string kKey = "HKLM\\" + kPath;
const std::string kLongKey = "HKEY_LOCAL_MACHINE\\" + kPath;

class NimbraRegTest : public StoreTest {
protected:
    // Runs nimbra-reg and expects it to succeed.
    std::string succeed(const Args& args)
    {
        // Standard output is returned even on failure, so a following comparison on it reports the
        // mismatch as well. Standard error must be empty, not only the exit code zero.
        const auto result = runNimbraReg(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return result.out;
    }
};

bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST_F(NimbraRegTest, BadUsageShowsTheUsageAndExitsTwo)
{
    struct Case {
        const char* name;
        Args args;
        std::string says;
    };
    // 4294967296 is one past the largest unsigned 32-bit value and -2147483649 is one below the
    // smallest signed one, so both ends of the accepted DWORD range are probed. Multi-text data
    // uses a literal backslash-zero as the separator, so two in a row leave an empty item.
    const Case cases[] = {
        {"no command", {}, "no command"},
        {"unknown command", {"import", kKey}, "unknown command"},
        {"query without KEY", {"query"}, "takes one KEY"},
        {"two keys", {"query", kKey, kKey}, "takes one KEY"},
        {"unknown root", {"query", "HKXX\\Software"}, "must begin with HKLM"},
        {"remote machine", {"query", "\\\\host\\HKLM\\Software"}, "must begin with HKLM"},
        {"option the command does not take", {"query", kKey, "/f"}, "does not take /f"},
        {"option given twice", {"add", kKey, "/v", "a", "/v", "b"}, "given twice"},
        {"option without its value", {"add", kKey, "/v"}, "needs a value"},
        {"unknown type", {"add", kKey, "/v", "n", "/t", "REG_QWORD", "/d", "1"}, "/t takes"},
        {"data without a value name", {"add", kKey, "/d", "1"}, "need /v"},
        {"DWORD that is no number", {"add", kKey, "/v", "n", "/t", "REG_DWORD", "/d", "twelve"}, "REG_DWORD data"},
        {"DWORD beyond 32 bits", {"add", kKey, "/v", "n", "/t", "REG_DWORD", "/d", "4294967296"}, "REG_DWORD data"},
        {"DWORD below -2147483648", {"add", kKey, "/v", "n", "/t", "REG_DWORD", "/d", "-2147483649"}, "REG_DWORD data"},
        {"hex DWORD with a sign", {"add", kKey, "/v", "n", "/t", "REG_DWORD", "/d", "0x-1"}, "REG_DWORD data"},
        {"DWORD without data", {"add", kKey, "/v", "n", "/t", "REG_DWORD"}, "REG_DWORD data"},
        {"odd count of hex digits", {"add", kKey, "/v", "n", "/t", "REG_BINARY", "/d", "0A1"}, "REG_BINARY data"},
        {"binary that is no hex", {"add", kKey, "/v", "n", "/t", "REG_BINARY", "/d", "zz"}, "REG_BINARY data"},
        {"empty text inside a multi-text", {"add", kKey, "/v", "n", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"}, "empty text"},
        {"export without FILE", {"export", kKey}, "a KEY and a FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = runNimbraReg(c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(holds(result.err, c.says)) << result.err;
        EXPECT_TRUE(holds(result.err, "Usage:")) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // Several cases are adds, so an empty store proves that none of them created a key before
    // failing.
    EXPECT_FALSE(store->keyExists(HKEY_LOCAL_MACHINE, "Software")) << "bad usage changes nothing";
}

TEST_F(NimbraRegTest, HelpGoesToStandardOutputAndTellsHowDWordsShow)
{
    for (const char* help : {"--help", "/?"}) {
        SCOPED_TRACE(help);
        const auto result = runNimbraReg({help});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(holds(result.out, "Usage:"));
        EXPECT_TRUE(holds(result.out, "REG_DWORD shows in hex with 0x"));
    }
}

TEST_F(NimbraRegTest, MissingKeysAndValuesAndRefusalsExitOneAndChangeNothing)
{
    registry.SaveString(HKEY_LOCAL_MACHINE, kPath, "Port", "80");
    struct Case {
        const char* name;
        Args args;
        std::string says;
    };
    // Value names match without regard to case: port finds the saved Port, so the add without /f
    // is refused. A root with a trailing backslash means the root itself.
    const Case cases[] = {
        {"query of a missing key", {"query", kKey + "\\Missing"}, "the key " + kLongKey + "\\Missing does not exist"},
        {"query of a missing value", {"query", kKey, "/v", "Missing"}, "has no value \"Missing\""},
        {"delete of a missing key", {"delete", kKey + "\\Missing", "/f"}, "does not exist"},
        {"delete of a missing value", {"delete", kKey, "/v", "Missing", "/f"}, "has no value"},
        {"export of a missing key", {"export", kKey + "\\Missing", "-"}, "does not exist"},
        {"add over a value without /f", {"add", kKey, "/v", "port", "/d", "8080"}, "add /f to overwrite"},
        {"delete of a value without /f", {"delete", kKey, "/v", "Port"}, "deleting needs /f"},
        {"delete of a key without /f", {"delete", kKey}, "deleting needs /f"},
        {"delete of a root", {"delete", "HKLM\\", "/f"}, "cannot be deleted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = runNimbraReg(c.args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(holds(result.err, c.says)) << result.err;
        EXPECT_FALSE(holds(result.err, "Usage:")) << result.err;
    }
    // None of the refusals touched the value saved at the start.
    EXPECT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, kPath, "Port"), "80");
}

TEST_F(NimbraRegTest, AddedValuesQueryAsRegDoesAndReadThroughRegistry)
{
    struct Case {
        const char* name;
        Args typeAndData;
        std::string shown;
        std::string asString;
        int32_t asDWord;
    };
    // Each case overwrites the same value with /f. The query asks for value in lower case yet
    // shows the stored name Value. Examples: 42 shows as 0x2a. 0XFFFFFFFF, given with an
    // upper-case prefix and a lower-case type name, is stored as 32 bits that Registry reads as
    // -1. -2 shows as 0xfffffffe. Binary input 0a0B shows as 0A0B. Binary and multi-text read
    // through Registry as empty text and 0. Without /t or /d the value is an empty REG_SZ, whose
    // line ends after the four spaces.
    const Case cases[] = {
        {"text is the default type", {"/d", "C:/web root"}, "REG_SZ    C:/web root", "C:/web root", 0},
        {"decimal DWORD", {"/t", "REG_DWORD", "/d", "42"}, "REG_DWORD    0x2a", "42", 42},
        {"hex DWORD", {"/t", "reg_dword", "/d", "0XFFFFFFFF"}, "REG_DWORD    0xffffffff", "-1", -1},
        {"negative DWORD", {"/t", "REG_DWORD", "/d", "-2"}, "REG_DWORD    0xfffffffe", "-2", -2},
        {"binary", {"/t", "REG_BINARY", "/d", "0a0B"}, "REG_BINARY    0A0B", "", 0},
        {"multi-text", {"/t", "REG_MULTI_SZ", "/d", "a\\0bc"}, "REG_MULTI_SZ    a\\0bc", "", 0},
        {"empty text", {}, "REG_SZ    ", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Args add{"add", kKey, "/v", "Value", "/f"};
        add.insert(add.end(), c.typeAndData.begin(), c.typeAndData.end());
        succeed(add);
        EXPECT_EQ(succeed({"query", kKey, "/v", "value"}), kLongKey + "\n    Value    " + c.shown + "\n");
        EXPECT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, kPath, "Value"), c.asString);
        EXPECT_EQ(registry.GetDWord(HKEY_LOCAL_MACHINE, kPath, "Value"), c.asDWord);
    }
}

TEST_F(NimbraRegTest, QueryListsValuesThenSubKeys)
{
    registry.SaveString(HKEY_LOCAL_MACHINE, kPath, "RootPath", "/srv/web");
    registry.SaveDword(HKEY_LOCAL_MACHINE, kPath, "Port", 80);
    registry.SaveKey(HKEY_LOCAL_MACHINE, kPath + "\\DurevivozAVE\\.EXE");
    registry.SaveKey(HKEY_LOCAL_MACHINE, kPath + "\\Diary");
    // Asked with a lower-case full root and a trailing backslash, the tool prints the root in its
    // canonical form. Values come sorted by name (Port before RootPath, though saved after it),
    // then a blank line. Then come only the direct sub-keys, also sorted: Diary before
    // DurevivozAVE, and .EXE below it is not listed.
    EXPECT_EQ(succeed({"query", "hkey_local_machine\\" + kPath + "\\"}),
              "HKEY_LOCAL_MACHINE\\" + kPath + "\n"
              "    Port    REG_DWORD    0x50\n"
              "    RootPath    REG_SZ    /srv/web\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\" + kPath + "\\Diary\n"
              "HKEY_LOCAL_MACHINE\\" + kPath + "\\DurevivozAVE\n");
}

TEST_F(NimbraRegTest, AddCreatesEveryLevelAndOverwritesOnlyWithF)
{
    // An add without /v makes every missing level of the path.
    succeed({"add", "HKCR\\.nimbra\\shell\\open"});
    EXPECT_TRUE(store->keyExists(HKEY_CLASSES_ROOT, ".nimbra\\shell\\open"));
    succeed({"add", "HKCR\\.nimbra", "/v", "Content Type", "/d", "text/x-first"});
    // A second add to an existing value without /f exits 1 and keeps the first data.
    EXPECT_EQ(runNimbraReg({"add", "HKCR\\.nimbra", "/v", "Content Type", "/d", "text/x-second"}).exitCode, 1);
    EXPECT_EQ(registry.GetString(HKEY_CLASSES_ROOT, ".nimbra", "Content Type"), "text/x-first");
    // With /f, the full root name and a differently cased value name still reach the same value.
    succeed({"add", "HKEY_CLASSES_ROOT\\.nimbra", "/v", "content type", "/d", "text/x-second", "/f"});
    EXPECT_EQ(registry.GetString(HKEY_CLASSES_ROOT, ".nimbra", "Content Type"), "text/x-second");
}

TEST_F(NimbraRegTest, DeleteWithFRemovesTheValueOrTheWholeKey)
{
    registry.SaveString(HKEY_LOCAL_MACHINE, kPath + "\\DurevivozAVE\\.EXE", "Command", "/bin/driver");
    registry.SaveString(HKEY_LOCAL_MACHINE, kPath + "\\DurevivozAVE\\.EXE", "State", "1");
    registry.SaveKey(HKEY_LOCAL_MACHINE, kPath + "\\DurevivozAVE\\.EXE\\Deeper");
    // Key path and value name both match regardless of case, and only the named value is removed.
    succeed({"delete", kKey + "\\DurevivozAVE\\.exe", "/v", "state", "/f"});
    EXPECT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, kPath + "\\DurevivozAVE\\.EXE", "State"), "");
    EXPECT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, kPath + "\\DurevivozAVE\\.EXE", "Command"), "/bin/driver");
    // The option is accepted in upper case. The key goes together with its sub-key Deeper, while
    // its parent stays.
    succeed({"delete", kKey + "\\DurevivozAVE\\.EXE", "/F"});
    EXPECT_FALSE(store->keyExists(HKEY_LOCAL_MACHINE, kPath + "\\DurevivozAVE\\.EXE"));
    EXPECT_TRUE(store->keyExists(HKEY_LOCAL_MACHINE, kPath + "\\DurevivozAVE"));
}

TEST_F(NimbraRegTest, ChineseTextRoundTripsBetweenTwoProcessesInBothCodePages)
{
    const std::string title = "Corvanta Nimbra CGI 服务驱动程序";
    for (platform::CodePage codePage : apiloft_test::kBothCodePages) {
        SCOPED_TRACE(platform::codePageName(codePage));
        apiloft_test::ScopedCodePage scoped(env, codePage);
        // ScopedCodePage also sets the environment the tool starts with, so the tool and this
        // process use the same code page in each round.
        succeed({"add", kKey + "\\DurevivozAVE\\.EXE", "/v", "Title", "/d", title, "/f"});
        EXPECT_EQ(succeed({"query", kKey + "\\DurevivozAVE\\.EXE", "/v", "Title"}),
                  kLongKey + "\\DurevivozAVE\\.EXE\n    Title    REG_SZ    " + title + "\n");
        const auto stored = store->getValue(HKEY_LOCAL_MACHINE, kPath + "\\DurevivozAVE\\.EXE", "Title");
        ASSERT_TRUE(stored.has_value());
        // The store keeps text as bytes of the code page, while Registry and the tool's output
        // give UTF-8.
        EXPECT_EQ(stored->data, platform::toCodePage(title, codePage));
        EXPECT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, kPath + "\\DurevivozAVE\\.EXE", "Title"), title);
    }
}

TEST_F(NimbraRegTest, ExportWritesTheSubtreeAsText)
{
    apiloft_test::ScopedCodePage scoped(env, platform::CodePage::Gb18030);
    registry.SaveString(HKEY_LOCAL_MACHINE, kPath, "RootPath", "C:\\web \"root\"");
    registry.SaveDword(HKEY_LOCAL_MACHINE, kPath, "Port", 80);
    registry.SaveString(HKEY_LOCAL_MACHINE, kPath + "\\DurevivozAVE\\.EXE", "Title", "服务驱动程序");
    store->setValue(HKEY_LOCAL_MACHINE, kPath + "\\DurevivozAVE\\.EXE", "Bytes", REG_BINARY, "\x01\xAB");
    store->setValue(HKEY_LOCAL_MACHINE, kPath + "\\DurevivozAVE\\.EXE", "List", REG_MULTI_SZ,
                    platform::toCodePage("一") + std::string("\0two\0\0", 6));
    registry.SaveString(HKEY_LOCAL_MACHINE, "Software\\Elsewhere", "Other", "not exported");

    const std::string file = env.path("export.reg");
    succeed({"export", kKey, file});
    // The file is UTF-8 even though the code page is GB18030. Keys come in sorted order, each with
    // a header, even DurevivozAVE, which has no values. Values are sorted by name. Backslashes and
    // quotes in text are escaped. A DWORD is eight lower-case hex digits. Binary is lower-case hex
    // bytes split by commas. Each text of a multi-text is quoted, and the closing empty terminator
    // gives no item. Software\Elsewhere, outside the key, is left out.
    EXPECT_EQ(testing_support::readFile(file),
              "; nimbra-reg export of " + kLongKey + " and its sub-keys; texts in UTF-8.\n"
              "\n[" + kLongKey + "]\n"
              "\"Port\"=dword:00000050\n"
              "\"RootPath\"=\"C:\\\\web \\\"root\\\"\"\n"
              "\n[" + kLongKey + "\\DurevivozAVE]\n"
              "\n[" + kLongKey + "\\DurevivozAVE\\.EXE]\n"
              "\"Bytes\"=hex:01,ab\n"
              "\"List\"=multi_sz:\"一\",\"two\"\n"
              "\"Title\"=\"服务驱动程序\"\n");

    // An existing file is refused without /y and left alone. With /y it is replaced, here by the
    // export of one sub-key alone.
    const auto again = runNimbraReg({"export", kKey, file});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(holds(again.err, "add /y to overwrite")) << again.err;
    testing_support::writeFile(file, "old");
    succeed({"export", kKey + "\\DurevivozAVE\\.EXE", file, "/y"});
    EXPECT_TRUE(holds(testing_support::readFile(file), "\"Title\"=\"服务驱动程序\"\n"));
    // A FILE of - sends the export to standard output; only its start is compared.
    EXPECT_EQ(succeed({"export", kKey + "\\DurevivozAVE", "-"}).substr(0, 24), "; nimbra-reg export of H");
}
