#pragma once
// Results of registry reads made on every request, kept per thread so that
// reading them takes no lock. The cache follows one store and one generation
// of it: when either moves, everything kept is dropped. Misses are kept too
// (most media-type lookups find nothing in the store).
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Apiloft {

class RegistryReadCache {
public:
    struct Key {
        int32_t root;
        std::string path;  // levels joined by "\", ASCII letters folded
        std::string name;  // ASCII letters folded
        bool operator==(const Key&) const = default;
    };

    static RegistryReadCache& forThisThread();
    static Key makeKey(int32_t root, std::string_view path, std::string_view name);

    // Drops every entry unless they were read from this store at this generation.
    void follow(uint64_t storeSerial, uint64_t generation);
    const std::string* find(const Key& key) const;
    void put(const Key& key, std::string result);

private:
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    // Lookups of names taken from requests (file extensions) could otherwise
    // grow the cache without bound.
    static constexpr size_t kMaxEntries = 4096;

    uint64_t m_storeSerial = 0;
    uint64_t m_generation = 0;
    std::unordered_map<Key, std::string, KeyHash> m_results;
};

}  // namespace Apiloft
