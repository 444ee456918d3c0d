#include "RunListCache.h"

#include <sys/stat.h>

#include "RunList.h"

namespace nimbra {

bool RunListCache::lists(const std::string& runListPath, std::string_view directory)
{
    struct stat st {};
    const bool present = ::stat(runListPath.c_str(), &st) == 0;
    std::lock_guard lock(m_mutex);
    if (!present) {
        m_entries.erase(runListPath);
        return false;
    }
    const auto now = platform::FileIdentity::of(st);
    auto found = m_entries.find(runListPath);
    if (found == m_entries.end() || !(found->second.identity == now)) {
        const auto records = readRunList(runListPath);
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
