/*
 * Builds run-list paths, parses and formats run-list text, and reads and writes run-list files.
 * Text is converted between the system code page and UTF-8 on the way in and out. parseRunList
 * holds the reading rules. formatRunList quotes every directory. writeRunList refuses any
 * directory holding a quote or line break, so no written record can end early when read back.
 */
#include "RunList.h"

#include <cerrno>

#include "CodePage.h"
#include "Diagnostics.h"
#include "FileText.h"
#include "HostKeys.h"
#include "Paths.h"

namespace nimbra {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

std::string runListPathUnder(std::string_view appPath, std::string_view type)
{
    if (type.starts_with('.'))
        type.remove_prefix(1);
    // Only the type is upper-cased: "exe" under "/opt/app/" gives "/opt/app/" + kRunListFolder +
    // "EXE.run". No separator is added after appPath, so it must end with one.
    return std::string(appPath) + std::string(kRunListFolder) + platform::toUpperAscii(type) + ".run";
}

std::vector<std::string> parseRunList(std::string_view text)
{
    std::vector<std::string> records;
    size_t i = 0;
    while (i < text.size()) {
        // Blank lines and a line end after a comma produce no record, but two adjacent commas
        // produce an empty one.
        while (i < text.size() && (isBlank(text[i]) || isLineEnd(text[i])))
            ++i;
        if (i >= text.size())
            break;
        std::string record;
        if (text[i] == '"') {
            // An unclosed quote takes the rest of the text as the record; i then lands one past
            // text.size(), which every following check tolerates.
            const size_t close = text.find('"', i + 1);
            const size_t end = close == std::string_view::npos ? text.size() : close;
            record = text.substr(i + 1, end - i - 1);
            i = end + 1;
            while (i < text.size() && text[i] != ',' && !isLineEnd(text[i]))
                ++i;  // anything after the closing quote up to the separator is dropped
        } else {
            size_t end = i;
            while (end < text.size() && text[end] != ',' && !isLineEnd(text[end]))
                ++end;
            // Unquoted records are trimmed, while quoted ones keep their inner blanks.
            record = platform::trimBlanks(text.substr(i, end - i));
            i = end;
        }
        if (i < text.size() && text[i] == ',')
            ++i;
        records.push_back(std::move(record));
    }
    return records;
}

std::string formatRunList(const std::vector<std::string>& directories)
{
    std::string text;
    for (const std::string& directory : directories)
        text += "\"" + directory + "\"\r\n";
    return text;
}

std::optional<std::vector<std::string>> readRunList(const std::string& path)
{
    const auto bytes = platform::readFileText(path);
    if (!bytes)
        return std::nullopt;
    return parseRunList(platform::fromCodePage(*bytes));
}

std::optional<std::string> invalidRunDirectory(std::string_view directory)
{
    if (directory.find_first_of("\"\r\n") != std::string_view::npos)
        return "目录“" + std::string(directory) + "”含有引号或换行，无法写入执行目录列表";
    return std::nullopt;
}

bool writeRunList(const std::string& path, const std::vector<std::string>& directories, std::string* error)
{
    for (const std::string& directory : directories) {
        if (const auto why = invalidRunDirectory(directory))
            return platform::failWith(error, *why + "，列表没有保存");
    }
    // errno is read at once, before any other call can change it.
    if (!platform::MakePath(path)) {
        const std::string reason = platform::systemReason(errno);
        return platform::failWith(error, "无法创建执行目录列表的目录 " + platform::folderPart(path) + "：" + reason);
    }
    if (!platform::replaceFileWhole(path, platform::toCodePage(formatRunList(directories)))) {
        const std::string reason = platform::systemReason(errno);
        return platform::failWith(error, "无法写入执行目录列表 " + path + "：" + reason);
    }
    return true;
}

std::string asRunDirectory(std::string_view typed)
{
    std::string directory(typed);
    // An empty entry stays empty rather than becoming "/".
    if (!directory.empty() && !directory.ends_with('/'))
        directory += '/';
    return directory;
}

}  // namespace nimbra
