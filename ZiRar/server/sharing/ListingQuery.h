#pragma once
// What a listing's query asks for: the order of its rows (so a sorted page
// works without script and can be bookmarked) or the folder as an archive.
// Unknown keys and values are ignored, as a page of links must tolerate.
#include <string_view>

namespace nimbra::sharing {

enum class SortKey { Name, Size, Time };

struct ListingQuery {
    SortKey sort = SortKey::Name;
    bool descending = false;
    bool archive = false;  // "download=zip"

    bool operator==(const ListingQuery&) const = default;
};

ListingQuery parseListingQuery(std::string_view query);

// "sort=size&order=desc": the query that asks for this order.
std::string_view sortKeyName(SortKey key);

}  // namespace nimbra::sharing
