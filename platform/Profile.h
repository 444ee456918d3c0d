#pragma once
// Reader for profile (INI) files with the desktop rules those files were
// written for: sections and keys without regard to case, first match wins,
// value trimmed and cut to 1023 bytes (never inside a character), no inline
// comments, no continuation lines. Lines starting with ';' are comments.
// Files are read as UTF-8 when valid, else as GB18030; values come back UTF-8.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Profile {
public:
    // A missing or unreadable file gives an empty profile (every key missing).
    static Profile load(const std::string& path);
    static Profile parse(std::string_view fileBytes);

    bool loaded() const { return m_loaded; }
    // Missing section or key gives def.
    std::string value(std::string_view section, std::string_view key,
                      std::string_view def = {}) const;
    bool has(std::string_view section, std::string_view key) const;

private:
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
    };
    std::vector<Entry> m_entries;
    bool m_loaded = false;
};

// Shorthand for one read, like GetPrivateProfileString.
std::string GetProfileString(const std::string& path, std::string_view section,
                             std::string_view key, std::string_view def = {});

}  // namespace platform
