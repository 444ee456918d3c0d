/*
 * Reads /etc/mime.types into a table once per process and answers lookups by lower-cased
 * extension; parseMimeTypes does the parsing and works on any text.
 */
#include "MimeTypes.h"

#include <fstream>
#include <sstream>

#include "CodePage.h"

namespace Apiloft {

namespace {

constexpr const char* kMimeTypesFile = "/etc/mime.types";

std::unordered_map<std::string, std::string> loadSystemTable()
{
    // A missing or unreadable file yields empty text, so the table is empty and every lookup
    // returns "".
    std::ifstream in(kMimeTypesFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return parseMimeTypes(text.str());
}

}  // namespace

std::unordered_map<std::string, std::string> parseMimeTypes(std::string_view text)
{
    std::unordered_map<std::string, std::string> table;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        // Cutting at the first '#' lets a comment also end a line of entries.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string type;
        std::string extension;
        if (!(words >> type))
            continue;
        // emplace leaves an existing key alone, so the first type seen wins.
        while (words >> extension)
            table.emplace(platform::toLowerAscii(extension), type);
    }
    return table;
}

std::string mimeTypeForExtension(std::string_view ext)
{
    // Built on first use; a function-local static is initialised once even
    // when several threads ask at the same time.
    static const std::unordered_map<std::string, std::string> table = loadSystemTable();
    // Only one leading dot is dropped: ".PNG" and "png" look up the same key.
    if (!ext.empty() && ext.front() == '.')
        ext.remove_prefix(1);
    const auto found = table.find(platform::toLowerAscii(ext));
    return found == table.end() ? std::string() : found->second;
}

}  // namespace Apiloft
