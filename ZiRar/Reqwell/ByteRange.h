#pragma once
// One byte range as HTTP defines it ("bytes=S-E", "bytes=S-", "bytes=-N",
// positions from 0), read from a Range header value and resolved against a
// file's length. A list of several ranges, or a range that cannot be
// satisfied, is answered with the whole file.
#include <cstdint>
#include <string_view>

namespace Reqwell {

struct ByteRange {
    enum class Kind {
        None,      // no Range header, or a value without "-"
        FromTo,    // bytes=first-last
        From,      // bytes=first-
        Suffix,    // bytes=-count: the last count bytes
        Unusable,  // several ranges, another unit, or a malformed range
    };
    Kind kind = Kind::None;
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t count = 0;

    // The value after "Range:". Numbers too large for 64 bits read as the
    // largest one, which no file reaches.
    static ByteRange parse(std::string_view value);
    bool present() const { return kind != Kind::None; }

    bool operator==(const ByteRange&) const = default;
};

// What to send of a file: partial answers are 206 with a Content-Range.
struct ResolvedRange {
    bool partial = false;
    uint64_t offset = 0;
    uint64_t length = 0;

    bool operator==(const ResolvedRange&) const = default;
};

ResolvedRange resolveRange(const ByteRange& range, uint64_t fileLength);

}  // namespace Reqwell
