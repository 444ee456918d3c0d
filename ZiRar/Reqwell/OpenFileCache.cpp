/*
 * Keeps a per-thread vector of at most kMaxFiles entries, searched linearly by path. find and keep
 * first drop idle entries, at most once per distinct second. find then checks the stat identity,
 * and keep replaces or evicts entries.
 */
#include "OpenFileCache.h"

#include <algorithm>

namespace Reqwell {

OpenFileCache& OpenFileCache::forThisThread()
{
    // thread_local gives each thread its own cache, so the code has no locking.
    thread_local OpenFileCache cache;
    return cache;
}

const OpenFileCache::File* OpenFileCache::find(const std::string& path, const struct stat& info, std::time_t now)
{
    closeIdleOnceASecond(now);
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.path == path; });
    if (found == m_entries.end())
        return nullptr;
    // A path that is now not a regular file, or whose identity changed, loses its entry; the
    // caller opens it again.
    if (S_ISREG(info.st_mode) && platform::FileIdentity::of(info) == found->identity) {
        found->lastUsed = now;
        return &found->file;
    }
    m_entries.erase(found);
    return nullptr;
}

bool OpenFileCache::holds(const std::string& path) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.path == path; });
}

void OpenFileCache::keep(const std::string& path, const struct stat& info, File file, std::time_t now)
{
    closeIdleOnceASecond(now);
    // Removing the old entry first keeps at most one entry per path, so a path being replaced does
    // not count toward the limit.
    std::erase_if(m_entries, [&](const Entry& e) { return e.path == path; });
    // At the limit the entry with the oldest lastUsed goes; for example, keeping a ninth file
    // evicts the least recently used of the eight.
    if (m_entries.size() >= kMaxFiles)
        m_entries.erase(std::min_element(m_entries.begin(), m_entries.end(),
                                         [](const Entry& a, const Entry& b) { return a.lastUsed < b.lastUsed; }));
    m_entries.push_back({path, platform::FileIdentity::of(info), std::move(file), now});
}

void OpenFileCache::closeIdle(std::time_t now)
{
    m_lastSweep = now;
    // A clock set back counts as time gone by: nothing stays open for its sake.
    std::erase_if(m_entries, [now](const Entry& e) { return now - e.lastUsed >= kIdleSeconds || now < e.lastUsed; });
}

void OpenFileCache::closeIdleOnceASecond(std::time_t now)
{
    // now counts whole seconds, so a second call within the same second skips the sweep.
    if (now != m_lastSweep)
        closeIdle(now);
}

}  // namespace Reqwell
