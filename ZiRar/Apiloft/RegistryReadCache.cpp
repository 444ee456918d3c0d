/*
 * Keeps one cache of read results per thread, filed under a key text rebuilt in a reused buffer.
 * follow() ties the entries to one store serial and generation, and clears them all when either
 * moves; find() and put() do not check this themselves.
 */
#include "RegistryReadCache.h"

namespace Apiloft {

RegistryReadCache& RegistryReadCache::forThisThread()
{
    thread_local RegistryReadCache cache;
    return cache;
}

const std::string& RegistryReadCache::keyText(int32_t root, std::string_view path, std::string_view name)
{
    // The key begins with the root's four raw bytes. The NUL between path and name keeps path "ab"
    // with name "c" apart from path "a" with name "bc".
    m_key.assign(reinterpret_cast<const char*>(&root), sizeof root);
    m_key.append(path).append(1, '\0').append(name);
    return m_key;
}

void RegistryReadCache::follow(uint64_t storeSerial, uint64_t generation)
{
    if (storeSerial == m_storeSerial && generation == m_generation)
        return;
    m_results.clear();
    m_storeSerial = storeSerial;
    m_generation = generation;
}

const std::string* RegistryReadCache::find(int32_t root, std::string_view path, std::string_view name)
{
    const auto found = m_results.find(keyText(root, path, name));
    return found == m_results.end() ? nullptr : &found->second;
}

void RegistryReadCache::put(int32_t root, std::string_view path, std::string_view name, std::string result)
{
    // At the limit the whole map is emptied rather than one entry evicted, so later lookups refill
    // it from the store.
    if (m_results.size() >= kMaxEntries)
        m_results.clear();
    m_results.insert_or_assign(keyText(root, path, name), std::move(result));
}

}  // namespace Apiloft
