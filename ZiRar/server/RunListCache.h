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

namespace nimbra {

class RunListCache {
public:
    // True when the file lists directory exactly (Linux names are
    // case-sensitive, so "/srv/web/cgi/" does not admit "/srv/web/CGI/").
    // A missing file lists nothing.
    bool lists(const std::string& runListPath, std::string_view directory);
    void clear();

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Identity& other) const;
    };
    struct Entry {
        Identity identity;
        std::unordered_set<std::string> directories;
    };

    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

}  // namespace nimbra
