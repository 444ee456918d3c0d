#pragma once
// The page that lists a shared folder: its path as a breadcrumb, a link up,
// folders first and then files, each with its name, size and modified time;
// headers that sort by their column through the query; a filter box whose
// small script hides the rows that do not match (the page works without
// it); a link that downloads the folder as an archive; a layout that fits a
// phone. Pure text from values: every name is HTML-escaped and every link
// percent-encoded here, and nowhere else.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ListingQuery.h"
#include "ShareRules.h"

namespace nimbra::sharing {

// Folders first; then by the key, names in natural order ("2" before "10",
// letter case aside) breaking ties; descending reverses each group.
void sortEntries(std::vector<FolderEntry>& entries, SortKey key, bool descending);
bool naturalLess(std::string_view a, std::string_view b);

// "0 B", "999 B", "1.5 KB", "23 KB", "4.0 GB": binary units, two or three digits.
std::string humanSize(uint64_t bytes);

// folderPath: the decoded URL path of the folder, starting and ending in
// "/". entries are shown in the order given.
// uploads: the folder takes uploads, and the page offers them.
std::string listingPage(std::string_view folderPath, const std::vector<FolderEntry>& entries,
                        const ListingQuery& query, bool uploads = false);

// The page's Content-Security-Policy: nothing but its own style and its one
// script (by its hash) may run, so a name that slipped through escaping
// still could not.
// A page with uploads also posts to its own site and reads its own listing again.
const std::string& listingSecurityPolicy(bool uploads = false);

}  // namespace nimbra::sharing
