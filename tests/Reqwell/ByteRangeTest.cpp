/*
 * Checks that ByteRange::parse reads one Range header value into a kind with its numbers, and that
 * resolveRange turns such a range into an offset and a length within a file. An empty ByteRange
 * means no range was asked for, while Unusable marks a value that was present but cannot be served
 * as a single range. Both are expected to resolve to the whole file, just as an unsatisfiable
 * range does.
 */
#include <gtest/gtest.h>

#include "ByteRange.h"

using Reqwell::ByteRange;
using Reqwell::ResolvedRange;
using Kind = ByteRange::Kind;

TEST(ByteRange, ReadsTheFormsHttpDefines)
{
    struct Case {
        const char* name;
        const char* value;
        ByteRange expected;
    };
    // Each expected value lists kind, first, last and suffix length in that order; a number too
    // large for 64 bits saturates to UINT64_MAX instead of failing.
    const Case cases[] = {
        {"first and last", "bytes=500-999", {Kind::FromTo, 500, 999}},
        {"blanks around the value", "  bytes=0-0 ", {Kind::FromTo, 0, 0}},
        {"the unit ignores case", "Bytes=1-2", {Kind::FromTo, 1, 2}},
        {"from a position to the end", "bytes=500-", {Kind::From, 500}},
        {"the last N bytes", "bytes=-500", {Kind::Suffix, 0, 0, 500}},
        {"a huge position saturates", "bytes=99999999999999999999999-", {Kind::From, UINT64_MAX}},
        {"no dash is no range", "bytes=500", {}},
        {"no value is no range", "", {}},
        {"several ranges are unusable", "bytes=0-99,200-299", {Kind::Unusable}},
        {"last before first is unusable", "bytes=9-1", {Kind::Unusable}},
        {"another unit is unusable", "items=1-2", {Kind::Unusable}},
        {"no numbers at all is unusable", "bytes=-", {Kind::Unusable}},
        {"letters are unusable", "bytes=a-b", {Kind::Unusable}},
        {"a negative suffix is unusable", "bytes=--5", {Kind::Unusable}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ByteRange::parse(c.value), c.expected);
    }
}

TEST(ByteRange, ResolvesAgainstTheFileLength)
{
    struct Case {
        const char* name;
        ByteRange range;
        uint64_t length;
        ResolvedRange expected;
    };
    // Each ResolvedRange is (partial, offset, length). Last is inclusive, so 500-999 of 1000 bytes
    // gives offset 500 and length 500, and a suffix of 300 gives offset 1000 - 300 = 700. Anything
    // that cannot be satisfied falls back to partial false over the whole file.
    const Case cases[] = {
        {"no range is the whole file", {}, 1000, {false, 0, 1000}},
        {"the second half", {Kind::FromTo, 500, 999}, 1000, {true, 500, 500}},
        {"one byte", {Kind::FromTo, 0, 0}, 1000, {true, 0, 1}},
        {"a last beyond the end is cut to it", {Kind::FromTo, 900, 5000}, 1000, {true, 900, 100}},
        {"a first at the end cannot be satisfied", {Kind::FromTo, 1000, 1001}, 1000, {false, 0, 1000}},
        {"from a position on", {Kind::From, 999}, 1000, {true, 999, 1}},
        {"from beyond the end cannot be satisfied", {Kind::From, 5000}, 1000, {false, 0, 1000}},
        {"the last 300 bytes", {Kind::Suffix, 0, 0, 300}, 1000, {true, 700, 300}},
        {"a suffix longer than the file is all of it", {Kind::Suffix, 0, 0, 5000}, 1000, {true, 0, 1000}},
        {"an empty suffix cannot be satisfied", {Kind::Suffix, 0, 0, 0}, 1000, {false, 0, 1000}},
        {"no range of an empty file", {Kind::From, 0}, 0, {false, 0, 0}},
        {"no suffix of an empty file", {Kind::Suffix, 0, 0, 5}, 0, {false, 0, 0}},
        {"several ranges give the whole file", {Kind::Unusable}, 1000, {false, 0, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Reqwell::resolveRange(c.range, c.length), c.expected);
    }
}
