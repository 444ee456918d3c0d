#include <gtest/gtest.h>

#include "NowText.h"

TEST(NowText, WritesNumbersWithoutLeadingZeros)
{
    std::tm t{};
    t.tm_year = 2003 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 27;
    t.tm_hour = 9;
    t.tm_min = 4;
    t.tm_sec = 5;
    EXPECT_EQ(platform::NowText(t), "2003 年 6月 27日 9时 4分 5秒");
}
