/*
 * Answers whether a run list file names a directory. It keeps each file's directory set in a map
 * keyed by path, beside the file's stat identity, all under one mutex. A stat call decides whether
 * the cached set still stands: any change of device, inode, size or either timestamp makes the
 * file be read again.
 */
#include "RunListCache.h"

#include <sys/stat.h>

#include "RunList.h"

namespace nimbra {

namespace {

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool RunListCache::Identity::operator==(const Identity& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

bool RunListCache::lists(const std::string& runListPath, std::string_view directory)
{
    struct stat st {};
    // The stat runs before the lock is taken, so the mutex is never held across the file system
    // call.
    const bool present = ::stat(runListPath.c_str(), &st) == 0;
    std::lock_guard lock(m_mutex);
    if (!present) {
        m_entries.erase(runListPath);
        return false;
    }
    const Identity now{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    auto found = m_entries.find(runListPath);
    if (found == m_entries.end() || !(found->second.identity == now)) {
        const auto records = readRunList(runListPath);
        // An unreadable file drops its entry and lists nothing, just like a missing one.
        if (!records) {
            m_entries.erase(runListPath);
            return false;
        }
        Entry entry{now, std::unordered_set<std::string>(records->begin(), records->end())};
        found = m_entries.insert_or_assign(runListPath, std::move(entry)).first;
    }
    return found->second.directories.count(std::string(directory)) > 0;
}

void RunListCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

}  // namespace nimbra
