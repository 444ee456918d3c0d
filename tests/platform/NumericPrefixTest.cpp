/*
 * Checks numericPrefix, which reads the longest decimal number at the start of a text after
 * leading whitespace and gives 0 when there is none; it also checks the rounded 32-bit form and
 * numberText's shortest writing of a double.
 */
#include <gtest/gtest.h>

#include "NumericPrefix.h"

TEST(NumericPrefix, ReadsTheLongestLeadingDecimalNumber)
{
    struct Case {
        const char* text;
        double value;
    };
    // An e with no digits after it is ignored, as in -3.5e, and a sign followed by a space reads
    // as 0.
    const Case cases[] = {
        {"25x", 25},      {"abc", 0},     {" -3.5e", -3.5}, {"", 0},        {"0", 0},
        {"  +7", 7},      {"1.2.3", 1.2}, {".5", 0.5},      {"-", 0},       {".", 0},
        {"\t40", 40},     {"x25", 0},     {"100", 100},     {"- 5", 0},     {"12 34", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_DOUBLE_EQ(platform::numericPrefix(c.text), c.value);
    }
}

TEST(NumericPrefix, RoundsHalfToEvenAndClampsInto32Bits)
{
    EXPECT_EQ(platform::numericPrefixInt32("2.5"), 2);
    EXPECT_EQ(platform::numericPrefixInt32("3.5"), 4);
    EXPECT_EQ(platform::numericPrefixInt32("-1.6"), -2);
    // Values out of range clamp to the largest and smallest 32-bit integers.
    EXPECT_EQ(platform::numericPrefixInt32("99999999999"), 2147483647);
    EXPECT_EQ(platform::numericPrefixInt32("-99999999999"), -2147483647 - 1);
}

TEST(NumericPrefix, NumbersAreWrittenAsShortestText)
{
    EXPECT_EQ(platform::numberText(100), "100");
    EXPECT_EQ(platform::numberText(40), "40");
    EXPECT_EQ(platform::numberText(2.5), "2.5");
    EXPECT_EQ(platform::numberText(-3), "-3");
}
