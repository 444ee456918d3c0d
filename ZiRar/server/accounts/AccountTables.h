#pragma once
// The in-memory copies of the two account tables, entry k = table row k.
// Published as one immutable snapshot, replaced whole after every change.
#include <string>
#include <vector>

namespace nimbra {

struct AuthEntry {
    std::string AuthName;
    std::string AuthPass;  // Argon2id hash
};

struct OperatorEntry {
    std::string Name;
    std::string Password;  // Argon2id hash
};

struct AccountTables {
    std::vector<AuthEntry> AuthEntries;
    std::vector<OperatorEntry> OperatorEntries;
};

}  // namespace nimbra
