#pragma once
// The numeric reading used for every stored setting: leading blanks skipped,
// then the longest leading decimal number (sign, digits, one decimal point);
// anything else reads as 0. "25x" -> 25, "abc" -> 0, " -3.5e" -> -3.5.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

double numericPrefix(std::string_view text);
// The same, rounded half to even and clamped into 32 bits.
int32_t numericPrefixInt32(std::string_view text);
// Shortest decimal text without a leading blank: 100 -> "100", 2.5 -> "2.5".
std::string numberText(double value);

}  // namespace platform
