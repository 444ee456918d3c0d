#include "Authenticator.h"

#include <cstdio>
#include <exception>

#include "Base64.h"
#include "CodePage.h"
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

void complete(const std::function<void(bool)>& done, bool accepted)
{
    try {
        done(accepted);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nimbra: an authentication completion failed: %s\n", e.what());
    }
}

}  // namespace

Authenticator::Authenticator(size_t verifierThreads, size_t maxPendingTokens)
    : m_policy(std::make_shared<const AuthPolicy>()), m_maxPendingTokens(maxPendingTokens), m_pool(verifierThreads)
{
}

Authenticator::~Authenticator()
{
    // Verifications still queued finish at once as refusals when the pool
    // drains, so every waiting handler hears back without more hashing.
    std::lock_guard lock(m_mutex);
    m_stopping = true;
}

void Authenticator::setPolicy(AuthPolicy policy)
{
    std::lock_guard lock(m_mutex);
    m_policy = std::make_shared<const AuthPolicy>(std::move(policy));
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
        if (verifyPassword(account.password, credentials.password))
            return true;
    }
    if (!nameKnown)
        verifyPassword(timingDummyHash(), credentials.password);
    return false;
}

std::optional<bool> Authenticator::immediateLocked(std::string_view token, std::string* key)
{
    if (m_policy->NeedAuth != 1)
        return true;
    if (m_policy->accounts.empty())
        return false;
    token = platform::trimBlanks(token);
    if (!decode(token))
        return false;  // no credential can equal a malformed token
    *key = m_cache.keyOf(token);
    return m_cache.find(*key, TokenCache::Clock::now());
}

AuthDecision Authenticator::CheckAuth(std::string_view token)
{
    std::string key;
    std::lock_guard lock(m_mutex);
    const auto decided = immediateLocked(token, &key);
    if (!decided)
        return AuthDecision::NeedsVerification;
    return *decided ? AuthDecision::Accepted : AuthDecision::Refused;
}

void Authenticator::VerifyAuth(std::string_view token, std::function<void(bool accepted)> done)
{
    std::string key;
    std::optional<bool> decided;
    {
        std::lock_guard lock(m_mutex);
        decided = immediateLocked(token, &key);
        if (!decided) {
            auto waiting = m_pending.find(key);
            if (waiting != m_pending.end()) {
                waiting->second.push_back(std::move(done));  // the same token is already being verified
                return;
            }
            if (m_pending.size() >= m_maxPendingTokens || m_stopping)
                decided = false;
            else
                m_pending[key].push_back(std::move(done));
        }
    }
    if (decided) {
        completeSoon(std::move(done), *decided);
        return;
    }
    m_pool.post([this, key, credentials = *decode(token)] { runVerification(key, credentials); });
}

void Authenticator::completeSoon(std::function<void(bool)> done, bool accepted)
{
    m_pool.postUrgent([done = std::move(done), accepted] { complete(done, accepted); });
}

void Authenticator::runVerification(const std::string& key, const Credentials& credentials)
{
    for (;;) {
        std::shared_ptr<const AuthPolicy> policy;
        uint64_t generation;
        bool stopping;
        {
            std::lock_guard lock(m_mutex);
            policy = m_policy;
            generation = m_generation;
            stopping = m_stopping;
        }
        bool accepted = false;
        if (!stopping) {
            try {
                accepted = policy->NeedAuth != 1 || verifyAgainst(*policy, credentials);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "nimbra: a password could not be checked, the request is refused: %s\n",
                             e.what());
            }
        }
        std::vector<std::function<void(bool)>> waiting;
        {
            std::lock_guard lock(m_mutex);
            if (!m_stopping && generation != m_generation)
                continue;  // the accounts changed meanwhile: decide under the new ones
            if (!m_stopping)
                m_cache.remember(key, accepted, TokenCache::Clock::now());
            waiting = std::move(m_pending[key]);
            m_pending.erase(key);
        }
        for (const auto& done : waiting)
            complete(done, accepted);
        return;
    }
}

}  // namespace nimbra
