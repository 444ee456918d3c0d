/*
 * Checks NowText on one time: tm_mon 5 appears as month 6, and 9:04:05 loses its leading zeros.
 */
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
    EXPECT_EQ(platform::NowText(t), "2003年6月27日 9时4分5秒");
}
