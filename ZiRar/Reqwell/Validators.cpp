/*
 * Implements the conditional-request rules. entityTag prints inode, size and modification
 * nanoseconds in hex. parseHttpDate tells the three date forms apart by comma position and length,
 * reads their fields with digits and month, and turns them into epoch seconds through moment and
 * daysFromCivil. evaluate applies If-None-Match before If-Modified-Since for GET and HEAD, then
 * If-Range for a ranged request.
 */
#include "Validators.h"

#include <array>
#include <cstdio>

#include "CodePage.h"

namespace Reqwell {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads count digits at text[at]; nothing when one is not a digit.
std::optional<int> digits(std::string_view text, size_t at, size_t count)
{
    // A field that runs past the end of the text fails instead of reading beyond it.
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::optional<int> month(std::string_view text, size_t at)
{
    for (size_t m = 0; m < kMonths.size(); ++m) {
        // An exact, case-sensitive match on three letters, so "nov" fails.
        if (text.substr(at, 3) == kMonths[m])
            return static_cast<int>(m) + 1;
    }
    return std::nullopt;
}

// Days from 1970-01-01 to the date, by Howard Hinnant's days_from_civil.
long long daysFromCivil(long long year, int month, int day)
{
    // Years are counted from March, so the leap day falls at the year's end. 1970-01-01 gives
    // 719468 - 719468 = 0.
    year -= month <= 2;
    // Floors the division for negative years, so each era spans 400 whole years.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::optional<std::time_t> moment(std::optional<int> year, std::optional<int> mon, std::optional<int> day,
                                  std::string_view clock)
{
    // "hh:mm:ss"
    if (!year || !mon || !day || clock.size() != 8 || clock[2] != ':' || clock[5] != ':')
        return std::nullopt;
    const auto hour = digits(clock, 0, 2);
    const auto minute = digits(clock, 3, 2);
    const auto second = digits(clock, 6, 2);
    // The day is checked only against 1..31, and a second of 60 is allowed for a leap second. The
    // month comes from the name table, so it is 1..12.
    if (!hour || !minute || !second || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    const long long days = daysFromCivil(*year, *mon, *day);
    // 1994-11-06 08:49:37 is day 9075, giving 9075 * 86400 + 31777 = 784111777.
    return static_cast<std::time_t>(days * 86400 + *hour * 3600 + *minute * 60 + *second);
}

// "W/" and a quoted tag from at on; the quoted tag, or nothing when the
// text holds no well-formed tag there. at moves past it.
std::optional<std::string_view> nextTag(std::string_view list, size_t& at, bool& weak)
{
    // Blanks and commas between list members are skipped, so repeated calls step from one tag to
    // the next.
    while (at < list.size() && (list[at] == ' ' || list[at] == '\t' || list[at] == ','))
        ++at;
    if (at >= list.size())
        return std::nullopt;
    // weak is set even when no tag follows, so callers read it only after a tag came back.
    weak = list.substr(at, 2) == "W/";
    if (weak)
        at += 2;
    if (at >= list.size() || list[at] != '"')
        return std::nullopt;
    // The tag ends at the next quote, and the returned view keeps both quotes, matching
    // entityTag's quoted form.
    const size_t end = list.find('"', at + 1);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view tag = list.substr(at, end + 1 - at);
    at = end + 1;
    return tag;
}

// If-None-Match compares weakly: W/"x" matches "x".
bool noneMatchFails(std::string_view list, std::string_view tag)
{
    const std::string_view trimmed = platform::trimBlanks(list);
    // A lone "*" matches any file that exists.
    if (trimmed == "*")
        return true;
    size_t at = 0;
    bool weak = false;
    // The weak flag is not consulted, so W/"x" and "x" both match "x". An ill-formed member ends
    // the scan with no match.
    while (const auto candidate = nextTag(trimmed, at, weak)) {
        if (*candidate == tag)
            return true;
    }
    return false;
}

// If-Range compares strongly: only the very tag, or the very date.
bool rangeStillValid(std::string_view value, std::string_view tag, std::time_t modified)
{
    const std::string_view trimmed = platform::trimBlanks(value);
    // A value starting with a quote or W/ is read as a tag; anything else is read as a date.
    if (trimmed.starts_with('"') || trimmed.starts_with("W/")) {
        size_t at = 0;
        bool weak = false;
        const auto candidate = nextTag(trimmed, at, weak);
        // The value must be exactly one strong tag: W/"x" fails, and so does "x" followed by more
        // text.
        return candidate && !weak && at == trimmed.size() && *candidate == tag;
    }
    const auto date = parseHttpDate(trimmed);
    // A date matches only when it equals the file's modification second; an unreadable date means
    // the range is answered whole.
    return date && *date == modified;
}

}  // namespace

std::string entityTag(const struct stat& info)
{
    // The modification time in nanoseconds: 1 s and 5 ns give 1000000005, printed as 3b9aca05.
    const unsigned long long nanoseconds = static_cast<unsigned long long>(info.st_mtim.tv_sec) * 1000000000ULL +
                                           static_cast<unsigned long long>(info.st_mtim.tv_nsec);
    // 64 bytes hold three 16-digit hex numbers, two dashes, two quotes and the terminator.
    char text[64];
    std::snprintf(text, sizeof text, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(info.st_ino),
                  static_cast<unsigned long long>(info.st_size), nanoseconds);
    return text;
}

std::optional<std::time_t> parseHttpDate(std::string_view text)
{
    text = platform::trimBlanks(text);
    const size_t comma = text.find(',');
    // IMF-fixdate has its comma at 3 and exactly 29 characters, with every field at a fixed
    // offset.
    if (comma == 3 && text.size() == 29 && text.ends_with(" GMT")) {
        // "Sun, 06 Nov 1994 08:49:37 GMT"
        return moment(digits(text, 12, 4), month(text, 8), digits(text, 5, 2), text.substr(17, 8));
    }
    // In RFC 850 form the full day name puts the comma later, and 24 characters follow it.
    // "Sunday, 06-Nov-94 08:49:37 GMT" has its comma at 6 and length 30.
    if (comma != std::string_view::npos && comma > 3 && text.ends_with(" GMT") && text.size() == comma + 24) {
        // "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year more than 50
        // years ahead is in the past century.
        const size_t d = comma + 2;
        if (text[d + 2] != '-' || text[d + 6] != '-')
            return std::nullopt;
        auto year = digits(text, d + 7, 2);
        if (year)
            *year += *year >= 70 ? 1900 : 2000;
        return moment(year, month(text, d + 3), digits(text, d, 2), text.substr(d + 10, 8));
    }
    // asctime has no comma and 24 characters; a one-digit day is padded with a space, as in " 6".
    if (comma == std::string_view::npos && text.size() == 24) {
        // "Sun Nov  6 08:49:37 1994"
        const std::string_view day = text.substr(8, 2);
        const auto dayNumber = day[0] == ' ' ? digits(day, 1, 1) : digits(day, 0, 2);
        return moment(digits(text, 20, 4), month(text, 4), dayNumber, text.substr(11, 8));
    }
    return std::nullopt;
}

Precondition evaluate(const Conditions& conditions, std::string_view method, bool hasRange, std::string_view tag,
                      std::time_t modified)
{
    if (method == "GET" || method == "HEAD") {
        // When If-None-Match is present it decides alone, and If-Modified-Since is not read.
        if (conditions.ifNoneMatch) {
            if (noneMatchFails(*conditions.ifNoneMatch, tag))
                return Precondition::NotModified;
        } else if (conditions.ifModifiedSince) {
            const auto since = parseHttpDate(*conditions.ifModifiedSince);
            // Not modified when the file's time is no later than the given date; an unreadable
            // date leaves the request as asked.
            if (since && modified <= *since)
                return Precondition::NotModified;
        }
    }
    // Checked for any method, but only when a Range was sent.
    if (hasRange && conditions.ifRange && !rangeStillValid(*conditions.ifRange, tag, modified))
        return Precondition::WholeFile;
    return Precondition::AsAsked;
}

}  // namespace Reqwell
