#pragma once
// Small files kept in memory per thread, so that answering one again costs a
// stat() instead of open, fstat, read and close. An entry is used only while
// the file's identity (device, inode, size, change and modification times)
// is the one it was read with; a file changed within the last two seconds is
// not kept at all, since file times are only as fine as the kernel's clock
// tick: a rewrite that soon after the read could leave all of them as they
// were. Paths are used as given (the document root's links are followed, as
// open() follows them).
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_map>

#include "FileIdentity.h"

namespace Reqwell {

// A path's stat() taken moments ago, for the same request, by whoever
// looked at the path first.
struct FreshStat {
    std::string path;
    struct stat info {};
};

class SmallFileCache {
public:
    struct File {
        std::string bytes;
        std::string lastModified;  // the HTTP date of its modification time
        std::time_t modified = 0;
        std::string entityTag;
        // Whether its start reads as UTF-8, once a text answer asked.
        std::optional<bool> startsAsUtf8;
    };

    static SmallFileCache& forThisThread();

    // The kept file when the one at path is still the same; otherwise nothing
    // (and the entry is dropped), and the caller opens the file as usual.
    // fresh: the path's stat() taken for this request already, if any.
    const File* find(const std::string& path, const FreshStat* fresh = nullptr);
    // Keeps a regular file just read whole (the caller keeps only small
    // ones); info is its fstat() from the same descriptor, now the current
    // time. A file changed too recently is simply not kept.
    void offer(const std::string& path, const struct stat& info, const File& file, std::time_t now);

private:
    struct Entry {
        platform::FileIdentity identity;
        File file;
    };

    // What one loop thread keeps at most; past it everything is dropped and
    // the cache fills again with what is asked for.
    static constexpr uint64_t kMaxTotalBytes = 1024 * 1024;

    std::unordered_map<std::string, Entry> m_entries;
    uint64_t m_totalBytes = 0;
};

}  // namespace Reqwell
