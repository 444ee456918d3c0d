#pragma once
// The site's Basic authentication. A request's token is decoded (user name
// and password as UTF-8, else GB18030) and its password verified against the
// account's Argon2id hash. Verification is slow by design, so it runs on a
// small pool of its own (the pool size bounds how many run at once) and
// never on the caller's thread; outcomes are cached by a keyed hash of the
// token, verified ones until the accounts or settings change, refused ones
// for a few seconds. Thread-safe.
//
// A handler first asks CheckAuth, which answers at once whenever no hashing
// is needed (authentication off, no account, a malformed token, a cached
// token); only for NeedsVerification does it call VerifyAuth and wait for
// the completion, which runs on a pool thread (post it back to your loop).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TokenCache.h"
#include "WorkerPool.h"

namespace nimbra {

struct AuthAccount {
    std::string name;
    std::string password;  // Argon2id hash, or a clear text not yet saved
};

struct AuthPolicy {
    int32_t NeedAuth = 0;
    // AllAuth 0: the one AuthName/AuthPass account; otherwise the
    // Authorization table's rows in table order.
    std::vector<AuthAccount> accounts;
};

enum class AuthDecision { Accepted, Refused, NeedsVerification };

class Authenticator {
public:
    static constexpr size_t kVerifierThreads = 2;
    // Distinct tokens waiting for verification; beyond it a token is refused
    // at once (the browser asks again), so a flood cannot queue without end.
    static constexpr size_t kMaxPendingTokens = 64;

    explicit Authenticator(size_t verifierThreads = kVerifierThreads, size_t maxPendingTokens = kMaxPendingTokens);
    ~Authenticator();
    Authenticator(const Authenticator&) = delete;
    Authenticator& operator=(const Authenticator&) = delete;

    // Replaces the accounts and switches; every cached outcome is dropped, so
    // a deleted account is refused from the next request on.
    void setPolicy(AuthPolicy policy);

    // The token is the text after "Basic " of the Authorization header.
    AuthDecision CheckAuth(std::string_view token);
    // done(accepted) runs exactly once, on a pool thread. Tokens that need no
    // hashing complete at once (ahead of queued verifications).
    void VerifyAuth(std::string_view token, std::function<void(bool accepted)> done);

private:
    struct Credentials {
        std::string name;
        std::string password;
    };
    static std::optional<Credentials> decode(std::string_view token);
    static bool verifyAgainst(const AuthPolicy& policy, const Credentials& credentials);
    std::optional<bool> immediateLocked(std::string_view token, std::string* key);
    void runVerification(const std::string& key, const Credentials& credentials);
    void completeSoon(std::function<void(bool)> done, bool accepted);

    std::mutex m_mutex;
    std::shared_ptr<const AuthPolicy> m_policy;
    uint64_t m_generation = 0;
    bool m_stopping = false;
    TokenCache m_cache;
    std::unordered_map<std::string, std::vector<std::function<void(bool)>>> m_pending;
    size_t m_maxPendingTokens;
    // Last, so it is destroyed first: its threads use everything above.
    WorkerPool m_pool;
};

}  // namespace nimbra
