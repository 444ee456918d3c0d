/*
 * Turns a listing's query string into a ListingQuery by splitting pairs on '&' and each key from
 * its value at the first '='. Nothing is percent-decoded, and sortKeyName supplies the text each
 * sort value is matched against.
 */
#include "ListingQuery.h"

namespace nimbra::sharing {

std::string_view sortKeyName(SortKey key)
{
    switch (key) {
    case SortKey::Size:
        return "size";
    case SortKey::Time:
        return "time";
    case SortKey::Name:
        break;
    }
    return "name";
}

ListingQuery parseListingQuery(std::string_view query)
{
    ListingQuery parsed;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // With no '&' left this pair is the last, and the emptied query ends the loop.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        const std::string_view key = pair.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        // A repeated key overrides the earlier one only with a known value: "sort=size&sort=x"
        // stays Size.
        if (key == "sort") {
            for (const SortKey k : {SortKey::Name, SortKey::Size, SortKey::Time}) {
                if (value == sortKeyName(k))
                    parsed.sort = k;
            }
        } else if (key == "order") {
            if (value == "desc" || value == "asc")
                parsed.descending = value == "desc";
        } else if (key == "download") {
            parsed.archive = value == "zip";
        }
    }
    return parsed;
}

}  // namespace nimbra::sharing
