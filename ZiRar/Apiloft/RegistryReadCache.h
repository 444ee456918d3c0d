#pragma once
// Results of registry reads made on every request, kept per thread so that
// reading them takes no lock. The cache follows one store and one generation
// of it: when either moves, everything kept is dropped. Misses are kept too
// (most media-type lookups find nothing in the store).
//
// Entries are filed under the root, path and value name exactly as asked, so
// a hit costs one hash of the text and no allocation. Two spellings of one
// key (the store ignores case) are kept apart: that costs one more store read,
// never a wrong answer.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Apiloft {

class RegistryReadCache {
public:
    static RegistryReadCache& forThisThread();

    // Drops every entry unless they were read from this store at this generation.
    void follow(uint64_t storeSerial, uint64_t generation);
    const std::string* find(int32_t root, std::string_view path, std::string_view name);
    void put(int32_t root, std::string_view path, std::string_view name, std::string result);

private:
    // Lookups of names taken from requests (file extensions) could otherwise
    // grow the cache without bound.
    static constexpr size_t kMaxEntries = 4096;

    // The key's text in m_key: the root's four bytes, the path, a NUL, the name.
    const std::string& keyText(int32_t root, std::string_view path, std::string_view name);

    uint64_t m_storeSerial = 0;
    uint64_t m_generation = 0;
    std::string m_key;  // reused, so a lookup allocates nothing once warm
    std::unordered_map<std::string, std::string> m_results;
};

}  // namespace Apiloft
