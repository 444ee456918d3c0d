#pragma once
// The site's larger files kept open per thread, so that answering one again
// costs the stat() that checks it instead of open, fstat and close. A
// descriptor is used only while the path's stat() names the file it was
// opened as (device, inode, size and times): a replaced or rewritten file is
// opened anew. Bodies being sent share the descriptor, so letting it go never
// cuts a send short. A kept descriptor also keeps a deleted file's space, so
// a thread keeps a few only, and closes those that no request has used for
// kIdleSeconds: at its next use of the cache, or when its loop sweeps
// (closeIdle).
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "FileIdentity.h"
#include "ResponseBody.h"

namespace Reqwell {

class OpenFileCache {
public:
    struct File {
        SharedFd descriptor;
        std::string lastModified;  // the HTTP date of its modification time
        std::string entityTag;
    };

    static constexpr std::time_t kIdleSeconds = 5;

    static OpenFileCache& forThisThread();

    // The kept file when info, the path's stat() of this request, is the
    // file it was opened as; otherwise nothing, and what was kept under
    // path is let go.
    const File* find(const std::string& path, const struct stat& info, std::time_t now);
    // Whether anything is kept under path: a request without a stat() of
    // its own needs one only then.
    bool holds(const std::string& path) const;
    // Keeps a regular file just opened; info is its fstat().
    void keep(const std::string& path, const struct stat& info, File file, std::time_t now);
    void closeIdle(std::time_t now);
    void clear() { m_entries.clear(); }

private:
    struct Entry {
        std::string path;
        platform::FileIdentity identity;
        File file;
        std::time_t lastUsed = 0;
    };

    // Each loop thread's share of the process's descriptors.
    static constexpr std::size_t kMaxFiles = 8;

    void closeIdleOnceASecond(std::time_t now);

    std::vector<Entry> m_entries;
    std::time_t m_lastSweep = 0;
};

}  // namespace Reqwell
