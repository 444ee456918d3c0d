/*
 * Hashes and checks passwords in libsodium's Argon2id string format, with initSodium run before
 * any use. Stored text without the Argon2id prefix is compared as clear text instead.
 */
#include "PasswordHash.h"

#include <sodium.h>

#include <stdexcept>

namespace nimbra {

namespace {

constexpr unsigned long long kOpsLimit = 2;
constexpr size_t kMemLimit = 19u * 1024u * 1024u;
constexpr std::string_view kArgon2idPrefix = "$argon2id$";

void initSodium()
{
    // The static is initialized once; if sodium_init failed, every later call throws again.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium cannot start, so no password can be hashed or checked");
}

}  // namespace

std::optional<std::string> hashPassword(std::string_view clear)
{
    initSodium();
    const std::string password(clear);  // never a null pointer, even when empty
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.c_str(), password.size(), kOpsLimit, kMemLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return std::nullopt;
    return std::string(out);
}

bool isPasswordHash(std::string_view stored)
{
    // The length bound keeps the text and its terminator within crypto_pwhash_STRBYTES.
    return stored.starts_with(kArgon2idPrefix) && stored.size() < crypto_pwhash_STRBYTES;
}

bool verifyPassword(std::string_view stored, std::string_view clear)
{
    initSodium();
    if (isPasswordHash(stored)) {
        const std::string hash(stored);  // the verifier wants a terminated text
        const std::string password(clear);
        return crypto_pwhash_str_verify(hash.c_str(), password.c_str(), password.size()) == 0;
    }
    if (stored.size() != clear.size())
        return false;
    // The time sodium_memcmp takes depends only on the length, not on where the texts differ; two
    // empty texts match.
    return stored.empty() || sodium_memcmp(stored.data(), clear.data(), clear.size()) == 0;
}

std::optional<std::string> hashedForStore(std::string_view stored)
{
    if (isPasswordHash(stored))
        return std::string(stored);
    return hashPassword(stored);
}

}  // namespace nimbra
