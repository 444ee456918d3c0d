/*
 * Checks that parseHttpDate reads the three HTTP date forms and that entityTag follows each part
 * of a file's identity.
 */
#include <gtest/gtest.h>

#include "Validators.h"

namespace {

TEST(Validators, HttpDatesInTheirThreeForms)
{
    struct Case {
        const char* text;
        std::optional<std::time_t> when;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"  Sun, 06 Nov 1994 08:49:37 GMT ", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Tuesday, 01-Jul-03 12:00:00 GMT", 1057060800},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Xyz 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:49:37 GMT", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"", std::nullopt},
        {"1994-11-06T08:49:37Z", std::nullopt},
    };
    // Outer blanks are allowed. A zone other than GMT, an unknown month, hour 24, a one-digit day
    // in the comma form, an empty text and an ISO form all give nullopt. The epoch must give 0, so
    // a present zero is a real date.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Reqwell::parseHttpDate(c.text), c.when);
    }
}

TEST(Validators, TagsDifferForEveryPartOfTheFilesIdentity)
{
    // Each field is changed alone from the base, so each EXPECT_NE shows that this one field
    // reaches the quoted tag.
    struct stat info {};
    info.st_ino = 0x1234;
    info.st_size = 1000;
    info.st_mtim = {1057060800, 5};
    const std::string tag = Reqwell::entityTag(info);
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(tag.back(), '"');
    struct stat changed = info;
    changed.st_ino = 0x1235;
    EXPECT_NE(Reqwell::entityTag(changed), tag);
    changed = info;
    changed.st_size = 1001;
    EXPECT_NE(Reqwell::entityTag(changed), tag);
    changed = info;
    changed.st_mtim.tv_nsec = 6;
    EXPECT_NE(Reqwell::entityTag(changed), tag);
}

}  // namespace
