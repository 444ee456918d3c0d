#pragma once
// The numeric reading used for every stored setting: leading blanks skipped,
// then the longest leading decimal number (sign, digits, one decimal point);
// anything else reads as 0. "25x" -> 25, "abc" -> 0, " -3.5e" -> -3.5.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

double numericPrefix(std::string_view text);
// The same, rounded half to even and clamped into 32 bits.
int32_t numericPrefixInt32(std::string_view text);
// A number on the wire (a byte position, a Content-Length): digits only, at
// least one, nothing else; larger than 64 bits reads as the largest, which
// no file or body reaches. Nothing for any other text.
std::optional<uint64_t> plainDecimal(std::string_view digits);
// The value of a hex digit in either case; -1 for any other character.
int hexDigitValue(char c);
// Shortest decimal text without a leading blank: 100 -> "100", 2.5 -> "2.5".
std::string numberText(double value);

}  // namespace platform
