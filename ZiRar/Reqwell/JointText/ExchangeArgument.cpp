/*
 * Splits the host's argument at its commas and reads the leading numbers of the first two fields.
 * It also builds that argument by joining the two handles and the two names with commas, in that
 * order.
 */
#include "ExchangeArgument.h"

#include <algorithm>
#include <limits>

#include "CodePage.h"

namespace JointText {

namespace {

// Digits beyond what a handle can hold give 0: no mailbox has such a number.
int32_t leadingNumber(std::string_view field)
{
    field = platform::trimBlanks(field);
    int64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            break;
        // The check runs after each digit, so the value stays well within int64; a sign or any
        // other non-digit in first place gives 0.
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int32_t>::max())
            return 0;
    }
    return static_cast<int32_t>(value);
}

std::string_view field(std::string_view text, std::size_t index)
{
    // Skips index commas; a text with fewer commas gives an empty field, whose number is 0.
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t comma = text.find(',');
        if (comma == std::string_view::npos)
            return {};
        text.remove_prefix(comma + 1);
    }
    return text.substr(0, text.find(','));
}

}  // namespace

ExchangeArgument parseExchangeArgument(std::string_view argument)
{
    argument = platform::trimBlanks(argument);
    ExchangeArgument parsed;
    parsed.informationHandle = leadingNumber(field(argument, 0));
    parsed.closeHandle = leadingNumber(field(argument, 1));
    // Example: "12, 34,a.ini,a.cls" gives handles 12 and 34 and three commas.
    parsed.commas = static_cast<std::size_t>(std::count(argument.begin(), argument.end(), ','));
    return parsed;
}

std::string makeExchangeArgument(int32_t informationHandle, int32_t closeHandle, std::string_view informationFile,
                                 std::string_view closeMarker)
{
    return std::to_string(informationHandle) + "," + std::to_string(closeHandle) + "," + std::string(informationFile) +
           "," + std::string(closeMarker);
}

}  // namespace JointText
