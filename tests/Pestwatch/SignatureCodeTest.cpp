/*
 * Checks two lenient decoders: HexDigitValue maps one hex digit in either case to its value and
 * anything else, including empty, two-character or non-ASCII text, to 0; DecodeSignatureCode reads
 * a given number of bytes, each as two digits plus one separator character of any kind. The
 * requested length, not the text, sets the output size.
 */
#include <gtest/gtest.h>

#include "SignatureCode.h"

using Pestwatch::DecodeSignatureCode;
using Pestwatch::HexDigitValue;

TEST(SignatureCode, HexDigitValueIsLenient)
{
    struct Case {
        const char* name;
        const char* character;
        int expected;
    };
    const Case cases[] = {
        {"decimal digit", "7", 7},
        {"capital letter", "C", 12},
        {"small letter", "f", 15},
        {"letter past F counts as 0", "G", 0},
        {"blank counts as 0", " ", 0},
        {"empty text counts as 0", "", 0},
        {"full-width digit is no digit", "\xEF\xBC\x91", 0},
        {"two characters are no digit", "1A", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HexDigitValue(c.character), c.expected);
    }
}

TEST(SignatureCode, DecodesTwoDigitsAndSkipsOneSeparatorPerByte)
{
    struct Case {
        const char* name;
        const char* code;
        int32_t length;
        std::vector<uint8_t> expected;
    };
    // With "FF 1" and length 4: FF, then "1" lacking its second digit gives 0x10, and the two
    // bytes with no text left give 0.
    const Case cases[] = {
        {"separator is not examined and digits take either case", "4d 5A-00", 3, {0x4D, 0x5A, 0x00}},
        {"a short text gives 0 for the bytes it lacks", "FF 1", 4, {0xFF, 0x10, 0x00, 0x00}},
        {"bad digits count as 0", "G1 zz 2x", 3, {0x01, 0x00, 0x20}},
        {"the length decides, not the text", "01 02 03 04", 2, {0x01, 0x02}},
        {"a separator outside ASCII is one character", "41\xEF\xBC\x8C" "42", 2, {0x41, 0x42}},
        {"a length of 0 gives no bytes", "41 42", 0, {}},
        {"a negative length gives no bytes", "41 42", -5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeSignatureCode(c.code, c.length), c.expected);
    }
}
