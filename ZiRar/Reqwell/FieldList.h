#pragma once
// The items of a header field's comma-separated list (Accept,
// Transfer-Encoding), blanks trimmed; the empty items HTTP's list syntax
// allows are skipped.
#include <string_view>

#include "CodePage.h"

namespace Reqwell {

template <typename OnItem>
void forEachListItem(std::string_view value, OnItem onItem)
{
    std::size_t pos = 0;
    while (pos <= value.size()) {
        std::size_t comma = value.find(',', pos);
        if (comma == std::string_view::npos)
            comma = value.size();
        const std::string_view item = platform::trimBlanks(value.substr(pos, comma - pos));
        if (!item.empty())
            onItem(item);
        pos = comma + 1;
    }
}

}  // namespace Reqwell
