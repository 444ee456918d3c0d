#pragma once
// Account passwords are kept only as Argon2id hashes (libsodium's
// crypto_pwhash_str, 2 passes over 19 MiB). A stored text that is not such a
// hash is a clear password someone typed into the store by hand; it still
// verifies, and the next save replaces it by its hash.
#include <optional>
#include <string>
#include <string_view>

namespace nimbra {

// Empty optional when the hash cannot be made (out of memory).
std::optional<std::string> hashPassword(std::string_view clear);
bool isPasswordHash(std::string_view stored);
// Slow for a hash by design: never call it on an event loop.
bool verifyPassword(std::string_view stored, std::string_view clear);
// The stored text as it should be saved: hashes are kept, clear text hashed.
std::optional<std::string> hashedForStore(std::string_view stored);

}  // namespace nimbra
