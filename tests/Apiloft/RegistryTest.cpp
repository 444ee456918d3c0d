/*
 * Tests the Registry facade over a RegistryStore. It covers how stored bytes of each type read as
 * text or as a number, what missing keys, values and roots give, how saves create parent keys, and
 * how names ignore case. It also covers how text passes through the active code page, how deletes
 * and refused writes behave, the mime.types parser and the fallback that answers Content Type
 * reads under HKEY_CLASSES_ROOT from it, and a Registry with no store. Most tests write through
 * one of registry or store and read back through the other, so each checks a byte layout both
 * sides share.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "ApiloftFixture.h"
#include "DiagnosticsRecorder.h"
#include "MimeTypes.h"

using namespace Apiloft;
using apiloft_test::StoreTest;

namespace {

const std::string kBase = "Software\\Corvanta\\Trevox\\Services\\Nimbra\\";
const std::string kDrivers = kBase + "DurevivozAVE\\";

// Lays out a DWORD as four little-endian bytes, least significant first. For example, 42 becomes
// 2A 00 00 00 and 0x80000000 becomes 00 00 00 80.
std::string dwordBytes(uint32_t bits)
{
    return {static_cast<char>(bits & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
            static_cast<char>((bits >> 16) & 0xFF), static_cast<char>((bits >> 24) & 0xFF)};
}

class RegistryTest : public StoreTest {};

}  // namespace

TEST_F(RegistryTest, ReadsGiveTheValueOrANeutralResultByType)
{
    struct Case {
        const char* name;
        uint32_t type;
        std::string data;
        std::string asString;
        int32_t asDWord;
    };
    // Text ends at the first zero byte, if there is one. A DWORD is read as a signed 32-bit
    // number, so 0xFFFFFFFF gives -1 and 0x80000000 gives INT32_MIN. Any DWORD whose data is not
    // exactly four bytes long, and any other type, reads as "" and 0.
    const Case cases[] = {
        {"text without terminator is read whole", REG_SZ, "abc", "abc", 0},
        {"text with terminator is read up to it", REG_SZ, std::string("abc\0", 4), "abc", 0},
        {"text stops at its first zero byte", REG_SZ, std::string("ab\0cd", 5), "ab", 0},
        {"empty text", REG_SZ, "", "", 0},
        {"DWORD reads as decimal text", REG_DWORD, dwordBytes(42), "42", 42},
        {"all-ones DWORD is -1", REG_DWORD, dwordBytes(0xFFFFFFFFu), "-1", -1},
        {"lowest DWORD is negative", REG_DWORD, dwordBytes(0x80000000u), "-2147483648", INT32_MIN},
        {"DWORD with more than four bytes is refused", REG_DWORD, dwordBytes(1) + dwordBytes(0), "", 0},
        {"binary reads as nothing", REG_BINARY, "\x01\x02", "", 0},
        {"multi-text reads as nothing", REG_MULTI_SZ, std::string("a\0b\0\0", 5), "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same value, so the type also changes from one case to the
        // next.
        ASSERT_TRUE(store->setValue(HKEY_LOCAL_MACHINE, kBase, "Value", c.type, c.data));
        EXPECT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, kBase, "Value"), c.asString);
        EXPECT_EQ(registry.GetDWord(HKEY_LOCAL_MACHINE, kBase, "Value"), c.asDWord);
    }
}

TEST_F(RegistryTest, MissingKeysValuesAndRootsReadNeutral)
{
    registry.SaveString(HKEY_LOCAL_MACHINE, kBase, "Port", "80");
    struct Case {
        const char* name;
        int32_t root;
        std::string path;
        std::string value;
    };
    // Each case reads "" and 0 and leaves lastError empty. Root 42 reads neutral here, even though
    // writing to it is refused with an error.
    const Case cases[] = {
        {"missing value of an existing key", HKEY_LOCAL_MACHINE, kBase, "Nothing"},
        {"missing key", HKEY_LOCAL_MACHINE, kBase + "Missing\\", "Port"},
        {"same path under another root", HKEY_CURRENT_USER, kBase, "Port"},
        {"root that does not exist", 42, kBase, "Port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(registry.GetString(c.root, c.path, c.value), "");
        EXPECT_EQ(registry.GetDWord(c.root, c.path, c.value), 0);
        EXPECT_EQ(store->lastError(), "") << "a missing value is no storage failure";
    }
}

TEST_F(RegistryTest, TextIsNotANumberAndTheLastWriteDecidesTheType)
{
    registry.SaveString(HKEY_LOCAL_MACHINE, kBase, "Port", "8080");
    // A string that spells a number still reads as 0 through GetDWord; no parsing takes place.
    EXPECT_EQ(registry.GetDWord(HKEY_LOCAL_MACHINE, kBase, "Port"), 0);
    registry.SaveDword(HKEY_LOCAL_MACHINE, kBase, "Port", 8080);
    EXPECT_EQ(registry.GetDWord(HKEY_LOCAL_MACHINE, kBase, "Port"), 8080);
    EXPECT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, kBase, "Port"), "8080");
    // SaveDword replaces the string value under the same name instead of adding a second one.
    EXPECT_EQ(store->listValues(HKEY_LOCAL_MACHINE, kBase).size(), 1u);
}

TEST_F(RegistryTest, SavesCreateEveryMissingLevel)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> save;
    };
    const Case cases[] = {
        {"SaveKey", [&](const std::string& path) { registry.SaveKey(HKEY_LOCAL_MACHINE, path); }},
        {"SaveDword", [&](const std::string& path) { registry.SaveDword(HKEY_LOCAL_MACHINE, path, "n", 1); }},
        {"SaveString", [&](const std::string& path) { registry.SaveString(HKEY_LOCAL_MACHINE, path, "s", "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A top key per case keeps the cases from finding levels an earlier case made.
        const std::string top = std::string("Fresh") + c.name;
        c.save(top + "\\One\\Two\\Three\\");
        // The save path ends with a backslash, while these checks name each level without one.
        for (const std::string& level : {top, top + "\\One", top + "\\One\\Two", top + "\\One\\Two\\Three"})
            EXPECT_TRUE(store->keyExists(HKEY_LOCAL_MACHINE, level)) << level;
    }
}

TEST_F(RegistryTest, NamesIgnoreLetterCaseAndKeepTheirFirstSpelling)
{
    // The key and value get their spelling from this first write.
    registry.SaveString(HKEY_LOCAL_MACHINE, kDrivers + ".EXE\\", "State", "1");
    EXPECT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, "SoftWare\\corvanta\\TREVOX\\Services\\Nimbra\\DurevivozAVE\\.exe",
                                 "state"),
              "1");
    // A leading backslash, other capitals and a trailing backslash must reach the same key and
    // value. The data changes, but the stored names keep their first spelling.
    registry.SaveString(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Corvanta\\Trevox\\Services\\Nimbra\\DurevivozAVE\\.Exe\\",
                        "STATE", "0");
    const auto values = store->listValues(HKEY_LOCAL_MACHINE, kDrivers + ".EXE");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "State");
    EXPECT_EQ(values[0].data, "0");
    EXPECT_EQ(store->listSubkeys(HKEY_LOCAL_MACHINE, kDrivers), std::vector<std::string>{".EXE"});
}

TEST_F(RegistryTest, ChineseTextRoundTripsAsCodePageBytes)
{
    const std::string title = "Corvanta Nimbra CGI 服务驱动程序";  // six Chinese characters
    for (platform::CodePage codePage : apiloft_test::kBothCodePages) {
        SCOPED_TRACE(platform::codePageName(codePage));
        apiloft_test::ScopedCodePage scoped(env, codePage);
        registry.SaveString(HKEY_LOCAL_MACHINE, kDrivers + ".EXE\\", "Title", title);
        const auto stored = store->getValue(HKEY_LOCAL_MACHINE, kDrivers + ".EXE", "Title");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->type, REG_SZ);
        const size_t bytesPerCharacter = codePage == platform::CodePage::Gb18030 ? 2 : 3;
        // The ASCII prefix takes 20 bytes, and each of the six Chinese characters takes 2 bytes in
        // GB18030 or 3 in the other code page. That gives 32 or 38 bytes, with no terminator.
        EXPECT_EQ(stored->data.size(), 20 + 6 * bytesPerCharacter) << "no terminator, code-page bytes";
        EXPECT_EQ(stored->data, platform::toCodePage(title, codePage));
        // Reading back converts from the same code page, so the text comes back unchanged.
        EXPECT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, kDrivers + ".EXE\\", "Title"), title);
    }
}

TEST_F(RegistryTest, DeleteKeyRemovesPathPlusKeyWithItsSubtreeOnly)
{
    registry.SaveString(HKEY_LOCAL_MACHINE, kDrivers, "ExpCount", "2");
    registry.SaveString(HKEY_LOCAL_MACHINE, kDrivers + ".EXE\\", "Command", "/bin/true");
    registry.SaveString(HKEY_LOCAL_MACHINE, kDrivers + ".EXE\\Deeper\\", "Left", "x");
    // .EXEC shares the prefix .EXE, so it shows that the delete matches whole key names, not
    // string prefixes.
    registry.SaveString(HKEY_LOCAL_MACHINE, kDrivers + ".EXEC\\", "Command", "/bin/false");

    // The path and key are joined, and .exe matches .EXE regardless of case.
    registry.DeleteKey(HKEY_LOCAL_MACHINE, kDrivers, ".exe");

    EXPECT_FALSE(store->keyExists(HKEY_LOCAL_MACHINE, kDrivers + ".EXE"));
    EXPECT_FALSE(store->keyExists(HKEY_LOCAL_MACHINE, kDrivers + ".EXE\\Deeper"));
    EXPECT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, kDrivers + ".EXEC", "Command"), "/bin/false");
    // A value on the parent key must survive the delete of its child.
    EXPECT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, kDrivers, "ExpCount"), "2");
}

TEST_F(RegistryTest, DeleteKeyJoinsAPathWithoutTrailingBackslashAndIgnoresAnEmptyKey)
{
    registry.SaveKey(HKEY_LOCAL_MACHINE, "A\\B\\C");
    // An empty key or a lone backslash names nothing. Joined to the path, it would otherwise name
    // A\\B itself and delete it together with C.
    registry.DeleteKey(HKEY_LOCAL_MACHINE, "A\\B", "");
    registry.DeleteKey(HKEY_LOCAL_MACHINE, "A\\B", "\\");
    EXPECT_TRUE(store->keyExists(HKEY_LOCAL_MACHINE, "A\\B\\C")) << "an empty strKey names nothing to delete";
    // A path without a trailing backslash is still joined with one, so A\\B and C give A\\B\\C. A
    // missing path is ignored.
    registry.DeleteKey(HKEY_LOCAL_MACHINE, "A\\Missing", "C");
    registry.DeleteKey(HKEY_LOCAL_MACHINE, "A\\B", "C");
    EXPECT_FALSE(store->keyExists(HKEY_LOCAL_MACHINE, "A\\B\\C"));
    EXPECT_TRUE(store->keyExists(HKEY_LOCAL_MACHINE, "A\\B"));
}

TEST_F(RegistryTest, DeleteValueRemovesThatValueAndIsSilentWhenAbsent)
{
    registry.SaveString(HKEY_LOCAL_MACHINE, kBase, "Keep", "1");
    registry.SaveString(HKEY_LOCAL_MACHINE, kBase, "Drop", "2");
    // The delete matches regardless of case, and the second delete and the delete under a missing
    // key must pass silently.
    registry.DeleteValue(HKEY_LOCAL_MACHINE, kBase, "DROP");
    registry.DeleteValue(HKEY_LOCAL_MACHINE, kBase, "Drop");
    registry.DeleteValue(HKEY_LOCAL_MACHINE, kBase + "Missing", "Drop");
    EXPECT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, kBase, "Drop"), "");
    EXPECT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, kBase, "Keep"), "1");
}

TEST_F(RegistryTest, ContentTypeOfAnUnregisteredExtensionComesFromMimeTypes)
{
    // These two writes let the cases show that the store answers before the table, including for
    // an extension the table also knows.
    registry.SaveString(HKEY_CLASSES_ROOT, ".mine", "Content Type", "text/x-mine");
    registry.SaveString(HKEY_CLASSES_ROOT, ".htm", "Content Type", "text/x-registered");
    struct Case {
        const char* name;
        int32_t root;
        std::string path;
        std::string value;
        std::string expected;
    };
    // The table answers only under HKEY_CLASSES_ROOT, only for a single key that starts with a
    // dot, and only for the Content Type value, in any case. Anything else the store lacks reads
    // "". The cached read must agree in every case.
    const Case cases[] = {
        {"known extension", HKEY_CLASSES_ROOT, ".css", "Content Type", "text/css"},
        {"extension in capitals, value name in any case", HKEY_CLASSES_ROOT, ".CSS\\", "content type", "text/css"},
        {"unknown extension", HKEY_CLASSES_ROOT, ".nimbra-unknown", "Content Type", ""},
        {"the store answers first", HKEY_CLASSES_ROOT, ".HTM", "Content Type", "text/x-registered"},
        {"an extension only the store knows", HKEY_CLASSES_ROOT, ".MINE", "Content Type", "text/x-mine"},
        {"another value name", HKEY_CLASSES_ROOT, ".css", "Command", ""},
        {"another root", HKEY_LOCAL_MACHINE, ".css", "Content Type", ""},
        {"a key that is no extension", HKEY_CLASSES_ROOT, "css", "Content Type", ""},
        {"a key below an extension", HKEY_CLASSES_ROOT, ".css\\shell", "Content Type", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(registry.GetString(c.root, c.path, c.value), c.expected);
        EXPECT_EQ(registry.CachedGetString(c.root, c.path, c.value), c.expected);
    }
}

// A rule put into the database file by another connection stands in for a
// store that refuses a write (a full disk, a lock held too long): the write
// fails inside SQLite with SQLite's own message.
TEST_F(RegistryTest, AWriteTheStoreRefusesIsReportedOnceWithTheFileAndTheReason)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store->path().c_str(), &db), SQLITE_OK);
    // The trigger is added by a separate connection and is in the file before the write below. It
    // aborts every insert into reg_values with SQLite's own message.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse_writes BEFORE INSERT ON reg_values "
                           "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    const testing_support::DiagnosticsRecorder recorder;
    registry.SaveString(HKEY_LOCAL_MACHINE, kBase, "Port", "8080");

    const std::vector<std::string> lines = recorder.texts();
    // The failed save must log exactly one line naming the file, the quoted value name and
    // SQLite's reason.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(store->path()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"Port\""), std::string::npos) << "what failed: " << lines[0];
    EXPECT_NE(lines[0].find("the disk is full"), std::string::npos) << "SQLite's reason: " << lines[0];
    // The refused write leaves the value absent, and reading it must not log a second line.
    EXPECT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, kBase, "Port"), "");
    EXPECT_EQ(recorder.texts().size(), 1u) << "a value that is absent is no failure";
}

TEST(MimeTypes, TableFollowsTheMimeTypesFormat)
{
    // The text covers the mime.types format: a whole comment line, a blank line, tabs as
    // separators, several extensions on a line, a trailing # comment, one extension named twice
    // and a type with no extensions.
    const auto table = parseMimeTypes("# comment line text/plain txt\n"
                                      "\n"
                                      "text/css\t\t\tcss\n"
                                      "image/jpeg   jpeg jpg JPE  # trailing comment gif\n"
                                      "application/x-first  dup\n"
                                      "application/x-second dup\n"
                                      "application/no-extensions\n");
    struct Case {
        const char* name;
        std::string extension;
        std::string expected;
    };
    const Case cases[] = {
        {"tab-separated line", "css", "text/css"},
        {"several extensions on a line", "jpg", "image/jpeg"},
        {"extensions are folded to lower case", "jpe", "image/jpeg"},
        {"the first line naming an extension wins", "dup", "application/x-first"},
        {"nothing after a # counts", "gif", ""},
        {"a comment line counts for nothing", "txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = table.find(c.extension);
        // An extension missing from the table counts as "".
        EXPECT_EQ(found == table.end() ? "" : found->second, c.expected);
    }
}

TEST(MimeTypes, SystemTableAnswersWithOrWithoutDotInAnyCase)
{
    // One leading dot is optional and case is folded. An empty name or a lone dot gives "".
    EXPECT_EQ(mimeTypeForExtension(".css"), "text/css");
    EXPECT_EQ(mimeTypeForExtension("HTML"), "text/html");
    EXPECT_EQ(mimeTypeForExtension(".Jpg"), "image/jpeg");
    EXPECT_EQ(mimeTypeForExtension(""), "");
    EXPECT_EQ(mimeTypeForExtension("."), "");
}

TEST(RegistryWithoutStore, EveryCallIsNeutral)
{
    // With no store, every save and delete does nothing and every read is neutral. The one
    // exception is a Content Type read under HKEY_CLASSES_ROOT, which the table still answers.
    Registry registry{nullptr};
    registry.SaveString(HKEY_LOCAL_MACHINE, "A", "B", "C");
    registry.SaveDword(HKEY_LOCAL_MACHINE, "A", "D", 1);
    registry.SaveKey(HKEY_LOCAL_MACHINE, "A");
    registry.DeleteValue(HKEY_LOCAL_MACHINE, "A", "B");
    registry.DeleteKey(HKEY_LOCAL_MACHINE, "", "A");
    EXPECT_EQ(registry.GetString(HKEY_LOCAL_MACHINE, "A", "B"), "");
    EXPECT_EQ(registry.CachedGetString(HKEY_LOCAL_MACHINE, "A", "B"), "");
    EXPECT_EQ(registry.GetDWord(HKEY_LOCAL_MACHINE, "A", "D"), 0);
    EXPECT_EQ(registry.GetString(HKEY_CLASSES_ROOT, ".css", "Content Type"), "text/css")
        << "the file-type table does not depend on the store";
}
