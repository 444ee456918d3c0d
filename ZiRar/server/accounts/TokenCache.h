#pragma once
// Remembers the outcome of verifying a Basic token, so a returning browser
// costs a keyed hash instead of an Argon2 verification. Tokens are never
// kept: entries are found by a keyed BLAKE2b hash whose key is made afresh
// per process. Verified tokens stay until clear(); refused ones only briefly,
// and in a table of their own, so a flood of wrong tokens cannot push the
// verified ones out. Not thread-safe; its owner locks.
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace nimbra {

class TokenCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kRefusedLifetime{5};
    static constexpr size_t kMaxEntries = 4096;

    TokenCache();
    std::string keyOf(std::string_view token) const;
    std::optional<bool> find(const std::string& key, Clock::time_point now) const;
    void remember(const std::string& key, bool accepted, Clock::time_point now);
    void clear();

private:
    std::array<unsigned char, 32> m_secret{};
    std::unordered_set<std::string> m_verified;
    std::unordered_map<std::string, Clock::time_point> m_refused;  // key -> expiry
};

}  // namespace nimbra
