/*
 * Caches verdicts under a 16-byte keyed BLAKE2b hash of the token, using a random secret made per
 * instance, so the tokens themselves are never stored. Accepted keys stay until cleared or until
 * their set fills; refused keys carry an expiry time.
 */
#include "TokenCache.h"

#include <sodium.h>

#include <stdexcept>

namespace nimbra {

namespace {

constexpr size_t kKeyBytes = 16;

}  // namespace

TokenCache::TokenCache()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start, so tokens cannot be cached");
    randombytes_buf(m_secret.data(), m_secret.size());
}

std::string TokenCache::keyOf(std::string_view token) const
{
    std::string key(kKeyBytes, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(key.data()), key.size(),
                       reinterpret_cast<const unsigned char*>(token.data()), token.size(), m_secret.data(),
                       m_secret.size());
    return key;
}

std::optional<bool> TokenCache::find(const std::string& key, Clock::time_point now) const
{
    if (m_verified.count(key))
        return true;
    const auto refused = m_refused.find(key);
    if (refused != m_refused.end() && refused->second > now)
        return false;
    return std::nullopt;
}

void TokenCache::remember(const std::string& key, bool accepted, Clock::time_point now)
{
    if (accepted) {
        // A full accepted set is emptied whole, and those tokens then simply need verifying again.
        if (m_verified.size() >= kMaxEntries)
            m_verified.clear();
        m_refused.erase(key);
        m_verified.insert(key);
        return;
    }
    if (m_refused.size() >= kMaxEntries)
        std::erase_if(m_refused, [now](const auto& entry) { return entry.second <= now; });
    if (m_refused.size() >= kMaxEntries)
        m_refused.clear();
    m_refused[key] = now + kRefusedLifetime;
}

void TokenCache::clear()
{
    m_verified.clear();
    m_refused.clear();
}

}  // namespace nimbra
