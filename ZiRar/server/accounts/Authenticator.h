#pragma once
// The site's Basic authentication. A request's token is decoded (user name
// and password as UTF-8, else GB18030) and its password verified against the
// account's Argon2id hash. Outcomes are cached by a keyed hash of the token,
// verified ones until the accounts or settings change, refused ones for a few
// seconds. Thread-safe.
//
// A handler asks CheckAuth once, which answers at once whenever no hashing is
// needed (authentication off, no account, a malformed token, a cached
// token). Only for NeedsVerification does it run VerifyAuth, which hashes and
// so is slow by design: on a worker (the host's pool, whose size bounds how
// many run at once), never on an event loop.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TokenCache.h"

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
// AsSet: as NeedAuth says; Always: an account's credentials are needed
// whatever NeedAuth says (an upload's).
enum class AuthNeed { AsSet, Always };

class Authenticator {
public:
    Authenticator();
    Authenticator(const Authenticator&) = delete;
    Authenticator& operator=(const Authenticator&) = delete;

    // Replaces the accounts and switches; every cached outcome is dropped, so
    // a deleted account is refused from the next request on.
    void setPolicy(AuthPolicy policy);

    // The token is the text after "Basic " of the Authorization header.
    AuthDecision CheckAuth(std::string_view token, AuthNeed need = AuthNeed::AsSet);
    // The verdict on a token that CheckAuth left to verification. A token
    // that another worker is verifying meanwhile is not hashed again: its
    // verdict is awaited, or taken from the cache once it is reached.
    bool VerifyAuth(std::string_view token, AuthNeed need = AuthNeed::AsSet);
    // The user name in a token that CheckAuth or VerifyAuth accepted; ""
    // when no credentials are asked for, since then nobody signed in.
    std::string signedInUser(std::string_view token, AuthNeed need = AuthNeed::AsSet);

private:
    struct Credentials {
        std::string name;
        std::string password;
    };
    // One token being verified; workers asking for the same token wait for it.
    struct Verification {
        bool settled = false;
        bool accepted = false;
    };
    static std::optional<Credentials> decode(std::string_view token);
    static bool verifyAgainst(const AuthPolicy& policy, const Credentials& credentials);
    bool hashUnderCurrentPolicy(std::unique_lock<std::mutex>& lock, const Credentials& credentials, AuthNeed need);
    std::string cacheKey(std::string_view token, AuthNeed need) const;

    std::mutex m_mutex;
    std::condition_variable m_settled;
    std::shared_ptr<const AuthPolicy> m_policy;
    uint64_t m_generation = 0;
    TokenCache m_cache;
    std::unordered_map<std::string, std::shared_ptr<Verification>> m_pending;
};

}  // namespace nimbra
