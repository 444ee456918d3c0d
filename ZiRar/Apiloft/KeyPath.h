#pragma once
// Root keys and key paths: the one table of root handles and names that the
// store and nimbra-reg share, and the splitting of "a\b\c\" paths into levels.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Apiloft {

struct RootKey {
    int32_t handle;
    std::string_view name;       // as the desktop spells it: "HKEY_LOCAL_MACHINE"
    std::string_view shortName;  // as reg accepts it: "HKLM"
};

// nullptr for a handle that is no predefined root.
const RootKey* findRootKey(int32_t handle);
// Long or short name, any letter case; nullptr when unknown.
const RootKey* findRootKeyByName(std::string_view name);

// The levels of a path with "\" between them. Empty levels (a leading or
// trailing "\", or "\\") are dropped, as the desktop registry ignores them.
std::vector<std::string_view> splitKeyPath(std::string_view path);
// The levels joined with single "\" and no "\" at either end.
std::string normalizeKeyPath(std::string_view path);

}  // namespace Apiloft
