#pragma once
// The one argument a host gives the program it starts: information handle
// "," close handle "," information file "," close marker. Nothing in it is
// quoted, so only the two handles in front can be read back for certain.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace JointText {

struct ExchangeArgument {
    int32_t informationHandle = 0;
    int32_t closeHandle = 0;
    std::size_t commas = 0;  // a whole argument has at least three
};

// Blanks around the argument are left out; each handle is the number its
// field starts with (blanks skipped, then decimal digits), 0 when none.
ExchangeArgument parseExchangeArgument(std::string_view argument);

// The argument for a program, from its two handles and two file names.
std::string makeExchangeArgument(int32_t informationHandle, int32_t closeHandle, std::string_view informationFile,
                                 std::string_view closeMarker);

}  // namespace JointText
