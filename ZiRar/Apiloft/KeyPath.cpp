/*
 * Looks up roots in a fixed five-entry table by handle or by long or short name, and splits paths
 * on backslashes; normalizing rejoins the split levels.
 */
#include "KeyPath.h"

#include <array>

#include "CodePage.h"

namespace Apiloft {

namespace {

constexpr std::array<RootKey, 5> kRootKeys{{
    {static_cast<int32_t>(0x80000000u), "HKEY_CLASSES_ROOT", "HKCR"},
    {static_cast<int32_t>(0x80000001u), "HKEY_CURRENT_USER", "HKCU"},
    {static_cast<int32_t>(0x80000002u), "HKEY_LOCAL_MACHINE", "HKLM"},
    {static_cast<int32_t>(0x80000003u), "HKEY_USERS", "HKU"},
    {static_cast<int32_t>(0x80000005u), "HKEY_CURRENT_CONFIG", "HKCC"},
}};

}  // namespace

const RootKey* findRootKey(int32_t handle)
{
    for (const RootKey& root : kRootKeys)
        if (root.handle == handle)
            return &root;
    return nullptr;
}

const RootKey* findRootKeyByName(std::string_view name)
{
    for (const RootKey& root : kRootKeys)
        if (platform::equalsIgnoreCase(name, root.name) || platform::equalsIgnoreCase(name, root.shortName))
            return &root;
    return nullptr;
}

std::vector<std::string_view> splitKeyPath(std::string_view path)
{
    std::vector<std::string_view> levels;
    size_t start = 0;
    // The "<=" runs the body once for an empty path and once past a trailing separator; there end
    // equals start, so nothing is added.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        // Skipping end == start drops empty levels: "\a\\b\" gives {"a", "b"}.
        if (end > start)
            levels.push_back(path.substr(start, end - start));
        // After the last level start becomes size + 1, which ends the loop.
        start = end + 1;
    }
    return levels;
}

std::string normalizeKeyPath(std::string_view path)
{
    std::string joined;
    for (std::string_view level : splitKeyPath(path)) {
        if (!joined.empty())
            joined += '\\';
        joined += level;
    }
    return joined;
}

}  // namespace Apiloft
