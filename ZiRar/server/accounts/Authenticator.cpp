/*
 * Decides Basic authentication tokens against the current policy, held as a shared immutable
 * snapshot with a generation counter bumped on each replacement. CheckAuth answers from the policy
 * and the token cache without hashing. VerifyAuth hashes, and records the key being verified in
 * m_pending so that concurrent callers with the same key wait on m_settled instead of hashing
 * again. Hashing runs with the mutex released, and a generation change meanwhile makes the verdict
 * be recomputed under the new policy before it is cached.
 */
#include "Authenticator.h"

#include <exception>

#include "Base64.h"
#include "CodePage.h"
#include "Diagnostics.h"
#include "PasswordHash.h"

namespace nimbra {

namespace {

// An unknown user name is checked against this hash anyway, so a refusal
// takes as long whether the name exists or not.
const std::string& timingDummyHash()
{
    static const std::string hash = hashPassword("timing dummy: matches no password").value_or("");
    return hash;
}

}  // namespace

Authenticator::Authenticator() : m_policy(std::make_shared<const AuthPolicy>()) {}

void Authenticator::setPolicy(AuthPolicy policy)
{
    std::lock_guard lock(m_mutex);
    m_policy = std::make_shared<const AuthPolicy>(std::move(policy));
    // The generation lets a verification running with the lock released notice that its policy
    // snapshot is stale.
    ++m_generation;
    m_cache.clear();
}

std::optional<Authenticator::Credentials> Authenticator::decode(std::string_view token)
{
    const auto bytes = platform::base64DecodeBytes(platform::trimBlanks(token));
    if (!bytes)
        return std::nullopt;
    const auto colon = bytes->find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    // Only the first colon splits, so a password may contain colons: "ann:a:b" gives name "ann"
    // and password "a:b".
    return Credentials{platform::readForeignText(std::string_view(*bytes).substr(0, colon)),
                       platform::readForeignText(std::string_view(*bytes).substr(colon + 1))};
}

bool Authenticator::verifyAgainst(const AuthPolicy& policy, const Credentials& credentials)
{
    bool nameKnown = false;
    for (const AuthAccount& account : policy.accounts) {
        if (account.name != credentials.name)
            continue;
        nameKnown = true;
        // Several rows can share a name, and any one whose hash matches accepts.
        if (verifyPassword(account.password, credentials.password))
            return true;
    }
    if (!nameKnown)
        verifyPassword(timingDummyHash(), credentials.password);
    return false;
}

AuthDecision Authenticator::CheckAuth(std::string_view token, AuthNeed need)
{
    std::lock_guard lock(m_mutex);
    // With authentication off a token passes without being decoded; AuthNeed::Always skips this
    // and still requires a valid account.
    if (m_policy->NeedAuth != 1 && need == AuthNeed::AsSet)
        return AuthDecision::Accepted;
    if (m_policy->accounts.empty())
        return AuthDecision::Refused;
    token = platform::trimBlanks(token);
    if (!decode(token))
        return AuthDecision::Refused;  // no credential can equal a malformed token
    // Only a cached verdict answers here; every other well-formed token goes to VerifyAuth.
    const std::optional<bool> cached = m_cache.find(cacheKey(token, need), TokenCache::Clock::now());
    if (!cached)
        return AuthDecision::NeedsVerification;
    return *cached ? AuthDecision::Accepted : AuthDecision::Refused;
}

// With authentication off, every token passes as set, so what a token's
// check "always" gives is kept apart from that.
std::string Authenticator::cacheKey(std::string_view token, AuthNeed need) const
{
    return need == AuthNeed::AsSet ? m_cache.keyOf(token) : m_cache.keyOf("always " + std::string(token));
}

bool Authenticator::VerifyAuth(std::string_view token, AuthNeed need)
{
    token = platform::trimBlanks(token);
    const std::optional<Credentials> credentials = decode(token);
    if (!credentials)
        return false;
    std::unique_lock lock(m_mutex);
    const std::string key = cacheKey(token, need);
    if (const std::optional<bool> cached = m_cache.find(key, TokenCache::Clock::now()))
        return *cached;
    if (auto pending = m_pending.find(key); pending != m_pending.end()) {
        const std::shared_ptr<Verification> verification = pending->second;
        // The shared_ptr keeps the Verification alive after the verifying thread erases it from
        // m_pending.
        m_settled.wait(lock, [&] { return verification->settled; });
        return verification->accepted;
    }
    const auto verification = std::make_shared<Verification>();
    m_pending.emplace(key, verification);
    const bool accepted = hashUnderCurrentPolicy(lock, *credentials, need);
    // The verdict is cached before the pending entry is erased, so a caller arriving after the
    // erase finds it in the cache.
    m_cache.remember(key, accepted, TokenCache::Clock::now());
    m_pending.erase(key);
    *verification = {true, accepted};
    m_settled.notify_all();
    return accepted;
}

std::string Authenticator::signedInUser(std::string_view token, AuthNeed need)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_policy->NeedAuth != 1 && need == AuthNeed::AsSet)
            return {};
    }
    std::optional<Credentials> credentials = decode(token);
    return credentials ? std::move(credentials->name) : std::string();
}

// Hashes with the lock released; when the accounts change meanwhile, decides
// again under the new ones. Returns with the lock held.
bool Authenticator::hashUnderCurrentPolicy(std::unique_lock<std::mutex>& lock, const Credentials& credentials,
                                           AuthNeed need)
{
    for (;;) {
        const std::shared_ptr<const AuthPolicy> policy = m_policy;
        const uint64_t generation = m_generation;
        lock.unlock();
        bool accepted = false;
        try {
            // An exception from hashing leaves accepted false, so a check that fails to run
            // refuses.
            accepted = (policy->NeedAuth != 1 && need == AuthNeed::AsSet) || verifyAgainst(*policy, credentials);
        } catch (const std::exception& e) {
            platform::report("nimbra", std::string("a password could not be checked, the request is refused: ") +
                                           e.what());
        }
        lock.lock();
        // An unchanged generation means the policy used is still current; otherwise the loop takes
        // the new snapshot and hashes again.
        if (generation == m_generation)
            return accepted;
    }
}

}  // namespace nimbra
