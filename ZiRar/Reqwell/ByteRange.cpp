/*
 * Parses one Range header value into a ByteRange and turns it into an offset and a length within a
 * file of known size. parse trims blanks and checks the "bytes=" unit without regard to letter
 * case. It then splits the positions at the dash and picks FromTo, From or Suffix by which side
 * holds a plain decimal number. resolveRange clamps that range to the file. Wherever the range
 * cannot be satisfied, it falls back to the whole file, not marked partial.
 */
#include "ByteRange.h"

#include "CodePage.h"
#include "NumericPrefix.h"

namespace Reqwell {

namespace {

// Lowercases ASCII capitals only before comparing the first six bytes, so "Bytes=" and "BYTES="
// match as well.
bool startsWithBytesUnit(std::string_view value)
{
    constexpr std::string_view unit = "bytes=";
    if (value.size() < unit.size())
        return false;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != unit[i])
            return false;
    }
    return true;
}

ByteRange unusable()
{
    return ByteRange{ByteRange::Kind::Unusable};
}

}  // namespace

ByteRange ByteRange::parse(std::string_view value)
{
    value = platform::trimBlanks(value);
    // A value with no dash at all gives the default None, as if no Range header were sent; only a
    // value with a dash can be Unusable.
    if (value.find('-') == std::string_view::npos)
        return {};
    // A comma means a list of ranges, which is answered as Unusable rather than by honoring its
    // first range.
    if (!startsWithBytesUnit(value) || value.find(',') != std::string_view::npos)
        return unusable();
    // 6 is the length of "bytes=". The unit holds no dash, so the dash found above lies within
    // positions.
    const std::string_view positions = platform::trimBlanks(value.substr(6));
    const std::size_t dash = positions.find('-');
    const auto first = platform::plainDecimal(platform::trimBlanks(positions.substr(0, dash)));
    const auto last = platform::plainDecimal(platform::trimBlanks(positions.substr(dash + 1)));
    // Example: "bytes=500-999" gives FromTo 500..999, while "bytes=9-3" is Unusable because last
    // comes before first.
    if (first && last)
        return *last < *first ? unusable() : ByteRange{Kind::FromTo, *first, *last};
    // Nothing after the dash: "bytes=500-" runs from 500 to the end. Text after the dash that is
    // not a plain number falls through to Unusable.
    if (first && platform::trimBlanks(positions.substr(dash + 1)).empty())
        return ByteRange{Kind::From, *first};
    // Nothing before the dash: "bytes=-200" is a Suffix, with 200 kept in count and first and last
    // left at 0.
    if (last && platform::trimBlanks(positions.substr(0, dash)).empty())
        return ByteRange{Kind::Suffix, 0, 0, *last};
    return unusable();
}

ResolvedRange resolveRange(const ByteRange& range, uint64_t fileLength)
{
    const ResolvedRange whole{false, 0, fileLength};
    switch (range.kind) {
    case ByteRange::Kind::FromTo:
    case ByteRange::Kind::From: {
        // A start at or past the end cannot be satisfied and yields the whole file.
        if (range.first >= fileLength)
            return whole;
        // Example with fileLength 1000: "bytes=500-" and "bytes=500-5000" both end at 999, giving
        // offset 500 and length 500. "bytes=500-599" gives length 100.
        const uint64_t last = range.kind == ByteRange::Kind::From || range.last >= fileLength
                                  ? fileLength - 1
                                  : range.last;
        return {true, range.first, last - range.first + 1};
    }
    case ByteRange::Kind::Suffix: {
        if (range.count == 0 || fileLength == 0)
            return whole;
        // Example: "bytes=-200" on a 1000-byte file gives offset 800 and length 200. "bytes=-5000"
        // is clamped to all 1000 bytes and is still marked partial.
        const uint64_t count = range.count < fileLength ? range.count : fileLength;
        return {true, fileLength - count, count};
    }
    case ByteRange::Kind::None:
    case ByteRange::Kind::Unusable:
        break;
    }
    return whole;
}

}  // namespace Reqwell
