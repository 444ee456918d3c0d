/*
 * Parses profile text into an ordered list of section, key and value entries, and answers each
 * lookup by scanning that list for the first case-insensitive match. load reads the file and falls
 * back to an unloaded, empty profile, so loaded() tells a missing file from an empty one.
 */
#include "Profile.h"

#include "CodePage.h"
#include "FileText.h"

namespace platform {

namespace {

constexpr size_t kMaxValueBytes = 1023;

// Cuts at most kMaxValueBytes, never inside a UTF-8 sequence.
std::string_view limitValue(std::string_view value)
{
    if (value.size() <= kMaxValueBytes)
        return value;
    // Walks back over continuation bytes (10xxxxxx), starting at the first byte cut off. If a
    // three-byte character fills bytes 1022 to 1024, byte 1023 is a continuation, so cut stops at
    // the lead byte 1022 and 1022 bytes remain.
    size_t cut = kMaxValueBytes;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        --cut;
    return value.substr(0, cut);
}

// The desktop reader drops one pair of quotes around a whole value.
std::string_view unquote(std::string_view value)
{
    // A lone quote, or quotes that differ at the two ends, stays as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

Profile Profile::parse(std::string_view fileBytes)
{
    Profile profile;
    profile.m_loaded = true;
    std::string text = readForeignText(fileBytes);
    std::string_view rest = text;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF")
        rest.remove_prefix(3);

    std::string section;
    // Key lines before the first section header are dropped.
    bool inSection = false;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = trimWhitespace(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            // An unclosed header takes the rest of the line as its name; [] gives an empty name.
            const size_t length = close == std::string_view::npos ? line.npos : close - 1;
            section = std::string(trimWhitespace(line.substr(1, length)));
            inSection = true;
            continue;
        }
        size_t equals = line.find('=');
        if (!inSection || equals == std::string_view::npos)
            continue;
        // Duplicates are kept too, and lookups return the first. The value is trimmed, unquoted
        // and only then cut to its limit.
        profile.m_entries.push_back({section, std::string(trimWhitespace(line.substr(0, equals))),
                                     std::string(limitValue(unquote(trimWhitespace(line.substr(equals + 1)))))});
    }
    return profile;
}

Profile Profile::load(const std::string& path)
{
    const auto bytes = readFileText(path);
    return bytes ? parse(*bytes) : Profile{};
}

bool Profile::has(std::string_view section, std::string_view key) const
{
    for (const Entry& entry : m_entries)
        if (equalsIgnoreCase(entry.section, section) && equalsIgnoreCase(entry.key, key))
            return true;
    return false;
}

std::string Profile::value(std::string_view section, std::string_view key, std::string_view def) const
{
    for (const Entry& entry : m_entries)
        if (equalsIgnoreCase(entry.section, section) && equalsIgnoreCase(entry.key, key))
            return entry.value;
    return std::string(def);
}

std::string GetProfileString(const std::string& path, std::string_view section, std::string_view key,
                             std::string_view def)
{
    // Reads and parses the whole file on each call.
    return Profile::load(path).value(section, key, def);
}

}  // namespace platform
