/*
 * Keeps whole small files per thread, keyed by path, each with the identity it was read with. find
 * checks an entry against a stat of the path and drops the entry on any difference or failure.
 * That stat is the request's own when it names the same path, and a new one otherwise. offer
 * stores a file only when its size matches the bytes read and its latest change is old enough.
 * m_totalBytes stays equal to the sum of the kept bodies.
 */
#include "SmallFileCache.h"

#include <algorithm>

namespace Reqwell {

namespace {

// Two seconds: the whole second of the latest change and the one after,
// whatever the clock's tick within them.
constexpr std::time_t kSettledSeconds = 2;

}  // namespace

SmallFileCache& SmallFileCache::forThisThread()
{
    // thread_local gives each thread its own cache, built the first time that thread asks for it.
    thread_local SmallFileCache cache;
    return cache;
}

const SmallFileCache::File* SmallFileCache::find(const std::string& path, const FreshStat* fresh)
{
    const auto found = m_entries.find(path);
    if (found == m_entries.end())
        return nullptr;
    struct stat taken {};
    const bool known = fresh && fresh->path == path;
    const struct stat& info = known ? fresh->info : taken;
    if ((known || ::stat(path.c_str(), &taken) == 0) && S_ISREG(info.st_mode)
        && platform::FileIdentity::of(info) == found->second.identity)
        return &found->second.file;
    // A failed stat, a file that is no longer regular or a different identity all end here; the
    // entry's bytes come off the total before it is erased.
    m_totalBytes -= found->second.file.bytes.size();
    m_entries.erase(found);
    return nullptr;
}

void SmallFileCache::offer(const std::string& path, const struct stat& info, const File& file, std::time_t now)
{
    // The later of the modification and status-change seconds. A file changed at 100 and offered
    // at now 101 gives 1 < 2 and is not kept; at now 102 it is kept.
    const std::time_t latestChange = std::max(info.st_mtim.tv_sec, info.st_ctim.tv_sec);
    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != file.bytes.size() || now - latestChange < kSettledSeconds)
        return;
    // Past the cap the whole map is emptied rather than one entry evicted. With 900 KiB kept, a
    // 200 KiB file exceeds 1 MiB, so everything goes and only the new file remains.
    if (m_totalBytes + file.bytes.size() > kMaxTotalBytes) {
        m_entries.clear();
        m_totalBytes = 0;
    }
    // When the path is already kept, its old size comes off the total first, so each path is
    // counted once.
    const auto [entry, added] = m_entries.try_emplace(path);
    if (!added)
        m_totalBytes -= entry->second.file.bytes.size();
    entry->second = Entry{platform::FileIdentity::of(info), file};
    m_totalBytes += file.bytes.size();
}

}  // namespace Reqwell
