/*
 * Answers whether a run-list file names a directory. Each file's parsed records are kept by path,
 * together with the file identity they were read under. Each call stats the file outside the lock
 * and rereads it only when no entry exists or the identity differs. A missing or unreadable file
 * drops its entry and answers false.
 */
#include "RunListCache.h"

#include <sys/stat.h>

#include <cerrno>

#include "Diagnostics.h"
#include "HostKeys.h"
#include "RunList.h"

namespace nimbra {

bool RunListCache::lists(const std::string& listFile, std::string_view directory)
{
    struct stat st {};
    const bool present = ::stat(listFile.c_str(), &st) == 0;
    std::lock_guard lock(m_mutex);
    if (!present) {
        m_entries.erase(listFile);
        return false;
    }
    const auto now = platform::FileIdentity::of(st);
    auto found = m_entries.find(listFile);
    if (found == m_entries.end() || !(found->second.identity == now)) {
        const auto records = readRunList(listFile);
        if (!records) {
            // A file that went away meanwhile lists nothing, as a missing one;
            // one that is there and cannot be read refuses its type's requests.
            if (const int error = errno; error != ENOENT)
                platform::reportOnce(kMainProgram, "无法读取执行目录列表 " + listFile + "：" +
                                                       platform::systemReason(error) + "；该类型的请求都不会运行。");
            m_entries.erase(listFile);
            return false;
        }
        Entry entry{now, std::unordered_set<std::string>(records->begin(), records->end())};
        found = m_entries.insert_or_assign(listFile, std::move(entry)).first;
    }
    // The match is exact: the same bytes, letter case and final "/".
    return found->second.directories.count(std::string(directory)) > 0;
}

void RunListCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

}  // namespace nimbra
