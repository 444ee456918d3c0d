/*
 * Tests Base64Encode against base64DecodeBytes for padding and round trips, checks that encoding
 * depends on the system code page, and checks that malformed input gives no value.
 */
#include <gtest/gtest.h>

#include "Base64.h"
#include "CodePage.h"

TEST(Base64, EncodesGroupsWithPadding)
{
    struct Case {
        const char* text;
        const char* encoded;
    };
    // One, two and three bytes give two, three and four characters, padded to four. For example,
    // "Ma" is 16 bits, which makes three six-bit groups plus one "=".
    const Case cases[] = {
        {"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {"Corvanta:Vessimard", "Q29ydmFudGE6VmVzc2ltYXJk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::Base64Encode(c.text), c.encoded);
        EXPECT_EQ(platform::base64DecodeBytes(c.encoded), std::string(c.text));
    }
}

TEST(Base64, EncodesTextInTheSystemCodePage)
{
    // The same text encodes differently per code page, so the text is converted to the system code
    // page before encoding. nullopt restores the detected page for later tests.
    platform::setSystemCodePageForTesting(platform::CodePage::Gb18030);
    // "用户" is D3 C3 BB A7 in GBK, as a browser on that code page sends it.
    EXPECT_EQ(platform::Base64Encode("用户"), "08O7pw==");
    platform::setSystemCodePageForTesting(platform::CodePage::Utf8);
    EXPECT_EQ(platform::Base64Encode("用户"), "55So5oi3");
    platform::setSystemCodePageForTesting(std::nullopt);
}

TEST(Base64, RejectsTextThatIsNotBase64)
{
    // The inputs are a wrong length, a character outside the alphabet, an embedded blank, and data
    // after the padding; each must give no value.
    for (const char* bad : {"TQ=", "T@==", "TWFu TWFu", "TWFuTQ==x"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(platform::base64DecodeBytes(bad).has_value());
    }
}
