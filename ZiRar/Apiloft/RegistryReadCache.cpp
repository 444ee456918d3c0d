#include "RegistryReadCache.h"

#include <functional>

#include "CodePage.h"
#include "KeyPath.h"

namespace Apiloft {

RegistryReadCache& RegistryReadCache::forThisThread()
{
    thread_local RegistryReadCache cache;
    return cache;
}

RegistryReadCache::Key RegistryReadCache::makeKey(int32_t root, std::string_view path, std::string_view name)
{
    return {root, platform::toLowerAscii(normalizeKeyPath(path)), platform::toLowerAscii(name)};
}

size_t RegistryReadCache::KeyHash::operator()(const Key& key) const
{
    const size_t text = std::hash<std::string>()(key.path) * 31 + std::hash<std::string>()(key.name);
    return text * 31 + std::hash<int32_t>()(key.root);
}

void RegistryReadCache::follow(uint64_t storeSerial, uint64_t generation)
{
    if (storeSerial == m_storeSerial && generation == m_generation)
        return;
    m_results.clear();
    m_storeSerial = storeSerial;
    m_generation = generation;
}

const std::string* RegistryReadCache::find(const Key& key) const
{
    const auto found = m_results.find(key);
    return found == m_results.end() ? nullptr : &found->second;
}

void RegistryReadCache::put(const Key& key, std::string result)
{
    if (m_results.size() >= kMaxEntries)
        m_results.clear();
    m_results.insert_or_assign(key, std::move(result));
}

}  // namespace Apiloft
