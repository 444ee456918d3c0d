/*
 * Checks how profile text is read into sections and keys and how lookups behave, then the cap on
 * value length and the reading of a file stored in the GB18030 code page. Profile::parse takes
 * text already in memory, while Profile::load and GetProfileString take a path, so only the last
 * test needs a file.
 */
#include <gtest/gtest.h>

#include "CodePage.h"
#include "Profile.h"
#include "TestEnvironment.h"

using platform::Profile;

TEST(Profile, FollowsTheDesktopReaderRules)
{
    // Lines end in CRLF except in the last section, which uses bare LF; orphan comes before any
    // section, and Type appears twice with different case.
    const Profile profile = Profile::parse(
        "; a comment line\r\n"
        "orphan=before any section\r\n"
        "[ExpandingInfo]\r\n"
        "  Title  =   My driver   \r\n"
        "TYPE=asp\r\n"
        "type=second wins nothing\r\n"
        "Empty=\r\n"
        "Inline=value ; not a comment\r\n"
        "Quoted=\"  kept blanks  \"\r\n"
        "[virus]\n"
        "VirusCount=2\n");
    struct Case {
        const char* name;
        const char* section;
        const char* key;
        const char* expected;
    };
    // Lookups ignore case in sections and keys, and the first duplicate wins; blanks around a
    // value are trimmed unless one pair of quotes encloses them, and a ';' after a value stays
    // part of it.
    const Case cases[] = {
        {"value is trimmed", "ExpandingInfo", "Title", "My driver"},
        {"section and key ignore case", "expandinginfo", "type", "asp"},
        {"first match wins", "ExpandingInfo", "Type", "asp"},
        {"empty value is empty, not the default", "ExpandingInfo", "Empty", ""},
        {"no inline comments", "ExpandingInfo", "Inline", "value ; not a comment"},
        {"one pair of quotes is dropped", "ExpandingInfo", "Quoted", "  kept blanks  "},
        {"bare LF line ends work too", "VIRUS", "viruscount", "2"},
        {"missing key gives the default", "ExpandingInfo", "Run", "(default)"},
        {"missing section gives the default", "Nowhere", "Title", "(default)"},
        {"keys before any section are not found", "", "orphan", "(default)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(profile.value(c.section, c.key, "(default)"), c.expected);
    }
    // has also matches keys without regard to case.
    EXPECT_TRUE(profile.has("virus", "VIRUSCOUNT"));
    EXPECT_FALSE(profile.has("virus", "VirusName"));
}

TEST(Profile, ValuesAreCutTo1023BytesWithoutSplittingACharacter)
{
    const Profile ascii = Profile::parse("[s]\nk=" + std::string(2000, 'x') + "\n");
    // 2000 ASCII bytes are cut to exactly 1023.
    EXPECT_EQ(ascii.value("s", "k").size(), 1023u);
    // 341 three-byte characters fill 1023 bytes exactly; one more must not be split.
    std::string chinese;
    // 400 characters of three bytes each make 1200 bytes, so the cut falls inside the text;
    // isValidUtf8 confirms that no partial sequence is left at the end.
    for (int i = 0; i < 400; ++i)
        chinese += "中";
    const std::string value = Profile::parse("[s]\nk=" + chinese + "\n").value("s", "k");
    EXPECT_EQ(value.size(), 1023u);
    EXPECT_TRUE(platform::isValidUtf8(value));
}

TEST(Profile, ReadsGb18030FilesAsTextAndMissingFilesAsEmpty)
{
    testing_support::IsolatedEnvironment env;
    const std::string path = env.path("driver.ini");
    // The file holds GB18030 bytes; GetProfileString must return the title converted back to the
    // same text as the literal.
    testing_support::writeFile(path, platform::toCodePage("[ExpandingInfo]\r\nTitle=中文驱动\r\n",
                                                          platform::CodePage::Gb18030));
    EXPECT_EQ(platform::GetProfileString(path, "ExpandingInfo", "Title"), "中文驱动");

    // A missing file gives a profile whose loaded() is false and whose lookup returns the default.
    const Profile missing = Profile::load(env.path("absent.ini"));
    EXPECT_FALSE(missing.loaded());
    EXPECT_EQ(missing.value("ExpandingInfo", "Title", "none"), "none");
}
