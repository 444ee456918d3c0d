#pragma once
// Run lists as the request path consults them: each file is read once and
// kept with its identity (inode, size, change times); a request costs one
// stat() and reads the file again only when someone rewrote it. Thread-safe.
#include <sys/types.h>

#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "FileIdentity.h"

namespace nimbra {

class RunListCache {
public:
    // True when the file lists directory exactly (Linux names are
    // case-sensitive, so "/srv/web/cgi/" does not admit "/srv/web/CGI/").
    // A missing file lists nothing.
    bool lists(const std::string& listFile, std::string_view directory);
    void clear();

private:
    struct Entry {
        platform::FileIdentity identity;
        std::unordered_set<std::string> directories;
    };

    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

}  // namespace nimbra
