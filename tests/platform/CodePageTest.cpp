/*
 * Tests conversion between UTF-8 and the system code page, forced with
 * setSystemCodePageForTesting. It also covers UTF-8 validity and its looser check on a file's
 * start, text of unknown encoding, and the ASCII-only case and trim helpers. ScopedCodePage
 * restores the detected code page at scope end. The environment test runs in child processes,
 * because the detected code page is read only once per process.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "CodePage.h"

using platform::CodePage;

namespace {

// Resets to the detected page in its destructor, so a failed check inside the scope still leaves
// later tests on the real page.
struct ScopedCodePage {
    explicit ScopedCodePage(CodePage cp) { platform::setSystemCodePageForTesting(cp); }
    ~ScopedCodePage() { platform::setSystemCodePageForTesting(std::nullopt); }
};

// Five characters give 10 bytes in GB18030 and 15 in UTF-8.
const std::string kChinese = "中文服务器";  // five characters

}  // namespace

TEST(CodePage, ChineseTakesTwoBytesPerCharacterInGb18030AndThreeInUtf8)
{
    EXPECT_EQ(platform::toCodePage(kChinese, CodePage::Gb18030).size(), 10u);
    EXPECT_EQ(platform::toCodePage(kChinese, CodePage::Utf8).size(), 15u);
    EXPECT_EQ(platform::toCodePage("中", CodePage::Gb18030), "\xD6\xD0");
}

TEST(CodePage, TextRoundTripsUnderBothCodePages)
{
    for (CodePage cp : {CodePage::Utf8, CodePage::Gb18030}) {
        SCOPED_TRACE(platform::codePageName(cp));
        ScopedCodePage scoped(cp);
        // The texts are empty, ASCII, mixed, and one character outside the basic plane. The
        // one-argument toCodePage uses the scoped system page.
        for (std::string text : {std::string(), std::string("plain ascii"), kChinese + " mixed 123",
                                 std::string("\xF0\x9F\x98\x80 beyond the basic plane")}) {
            EXPECT_EQ(platform::fromCodePage(platform::toCodePage(text)), text);
        }
    }
}

TEST(CodePage, UndecodableBytesBecomeReplacementCharacters)
{
    // The one bad byte becomes a single replacement character, written as its three UTF-8 bytes.
    EXPECT_EQ(platform::fromCodePage("a\xFF" "b", CodePage::Utf8), "a\xEF\xBF\xBD" "b");
    // A GB18030 lead byte cut off at the end of the text.
    EXPECT_EQ(platform::fromCodePage("ok\x81", CodePage::Gb18030), "ok\xEF\xBF\xBD");
}

TEST(CodePage, InvalidUtf8IsKeptByteForByteWhenConvertingOut)
{
    // Converting out does no replacement, so the invalid byte passes through unchanged.
    EXPECT_EQ(platform::toCodePage("a\xFF" "b", CodePage::Gb18030), "a\xFF" "b");
}

TEST(CodePage, ForeignTextIsUtf8WhenValidElseGb18030)
{
    // Valid UTF-8 is returned as it is; anything else is decoded as GB18030, which gives back the
    // same Chinese text.
    EXPECT_EQ(platform::readForeignText(kChinese), kChinese);
    EXPECT_EQ(platform::readForeignText(platform::toCodePage(kChinese, CodePage::Gb18030)), kChinese);
}

TEST(CodePage, Utf8ValidityRejectsOverlongsSurrogatesAndTruncation)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"ascii", "abc", true},
        {"three-byte character", "\xE4\xB8\xAD", true},
        {"four-byte character", "\xF0\x9F\x98\x80", true},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"surrogate half", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"sequence cut short", "\xE4\xB8", false},
        {"lone continuation byte", "\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::isValidUtf8(c.bytes), c.valid);
    }
}

// The child processes created by EXPECT_EXIT keep setenv and unsetenv out of this process. "GBK"
// in the variable selects Gb18030. With the variable unset, the C locale yields Utf8.
TEST(CodePage, EnvironmentOverridesTheLocaleAtFirstUse)
{
    // The detected value is read once per process, so this runs in a child.
    EXPECT_EXIT(
        {
            setenv("NIMBRA_CODEPAGE", "GBK", 1);
            std::exit(platform::systemCodePage() == CodePage::Gb18030 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            unsetenv("NIMBRA_CODEPAGE");
            setenv("LC_ALL", "C", 1);
            std::exit(platform::systemCodePage() == CodePage::Utf8 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Only ASCII letters fold: the match starts at offset 2, a needle longer than the text gives npos,
// and the non-ASCII characters stay as they are.
TEST(CodePage, CaseFoldingTouchesAsciiLettersOnly)
{
    EXPECT_TRUE(platform::equalsIgnoreCase("Content-TYPE", "content-type"));
    EXPECT_FALSE(platform::equalsIgnoreCase("\xC3\x84", "\xC3\xA4"));  // Ä and ä stay apart
    EXPECT_EQ(platform::findIgnoreCase("x <HtMl> y", "<html>"), 2u);
    EXPECT_EQ(platform::findIgnoreCase("abc", "abcd"), std::string::npos);
    EXPECT_EQ(platform::toUpperAscii("a.exe中"), "A.EXE中");
}

// trimBlanks removes only spaces and tabs, so a trailing CR LF stays. trimWhitespace also removes
// line ends.
TEST(CodePage, BlanksAreTrimmedFromFieldsAndLineEndsFromLinesAsWell)
{
    struct Case {
        const char* name;
        std::string text;
        std::string withoutBlanks;
        std::string withoutWhitespace;
    };
    const Case cases[] = {
        {"blanks and tabs go from both ends", " \tHide \t", "Hide", "Hide"},
        {"blanks inside stay", "  /srv/my web/ ", "/srv/my web/", "/srv/my web/"},
        {"a line end is part of a field", " value\r\n", "value\r\n", "value"},
        {"only blanks leave nothing", " \t ", "", ""},
        {"only line ends stay as a field", "\r\n", "\r\n", ""},
        {"nothing stays nothing", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::trimBlanks(c.text), c.withoutBlanks);
        EXPECT_EQ(platform::trimWhitespace(c.text), c.withoutWhitespace);
    }
}

// A character cut at the end of the sample still counts as UTF-8. For example, "abc" plus four
// bytes of the two characters leaves one whole character and a lone lead byte at the end, which
// counts as UTF-8. A stray continuation byte, or a lead byte followed by ASCII, does not.
TEST(CodePage, AFilesStartIsUtf8EvenWhenItsLastCharacterIsCutOff)
{
    const std::string chinese = "中文";  // two three-byte characters
    const std::string fourByte = "\xF0\x9F\x98\x80";
    struct Case {
        const char* name;
        std::string start;
        bool utf8;
    };
    const Case cases[] = {
        {"whole characters", "abc " + chinese, true},
        {"cut after the lead byte", "abc" + chinese.substr(0, 4), true},
        {"cut after two bytes of three", "abc" + chinese.substr(0, 5), true},
        {"a four-byte character cut after three", "a" + fourByte.substr(0, 3), true},
        {"GBK bytes", platform::toCodePage(chinese, platform::CodePage::Gb18030), false},
        {"a stray continuation byte at the end", "abc\x80", false},
        {"a lead byte followed by ASCII", "ab\xE4" "c", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::startsAsUtf8(c.start), c.utf8);
    }
}
