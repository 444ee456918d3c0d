#pragma once
// The hexadecimal notation of signatures in the signature file: for byte k
// (from 1) the characters 3k-2 and 3k-1 are its high and low digit and the
// character 3k is a separator that is never examined ("4d 5A-00"). The
// reading is lenient on purpose, as the file is written by hand: anything
// that is not a digit counts as 0, and a text that is too short gives 0 for
// the bytes it lacks.
#include <cstdint>
#include <string_view>
#include <vector>

namespace Pestwatch {

// The value of one character, given as its UTF-8 text: "0".."9" give 0..9,
// "A".."F" in either case give 10..15; anything else, the empty text
// included, gives 0.
int HexDigitValue(std::string_view character);

// The first length bytes that code describes. Characters are counted as
// characters, not bytes, so a separator outside ASCII keeps the digits after
// it in place. A length below 1 gives no bytes.
std::vector<uint8_t> DecodeSignatureCode(std::string_view code, int32_t length);

}  // namespace Pestwatch
