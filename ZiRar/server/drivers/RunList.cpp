#include "RunList.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "CodePage.h"
#include "HostKeys.h"
#include "Paths.h"

namespace nimbra {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

bool fail(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

}  // namespace

std::string runListPath(std::string_view appPath, std::string_view type)
{
    if (type.starts_with('.'))
        type.remove_prefix(1);
    return std::string(appPath) + std::string(kRunListFolder) + platform::toUpperAscii(type) + ".run";
}

std::vector<std::string> parseRunList(std::string_view text)
{
    std::vector<std::string> records;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (isBlank(text[i]) || isLineEnd(text[i])))
            ++i;
        if (i >= text.size())
            break;
        std::string record;
        if (text[i] == '"') {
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
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return parseRunList(platform::fromCodePage(bytes.str()));
}

bool writeRunList(const std::string& path, const std::vector<std::string>& directories, std::string* error)
{
    for (const std::string& directory : directories) {
        if (directory.find_first_of("\"\r\n") != std::string::npos)
            return fail(error, "目录“" + directory + "”含有引号或换行，无法写入执行目录列表，列表没有保存");
    }
    if (!platform::MakePath(path))
        return fail(error, "无法创建执行目录列表的目录：" + path);
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << platform::toCodePage(formatRunList(directories));
        out.flush();
        if (!out)
            return fail(error, "无法写入执行目录列表 " + temporary + "：" + std::strerror(errno));
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        std::remove(temporary.c_str());
        return fail(error, "无法写入执行目录列表 " + path + "：" + std::strerror(saved));
    }
    return true;
}

std::string directoryOf(std::string_view localPath)
{
    const size_t slash = localPath.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(localPath.substr(0, slash + 1));
}

std::string asRunDirectory(std::string_view typed)
{
    std::string directory(typed);
    if (!directory.empty() && !directory.ends_with('/'))
        directory += '/';
    return directory;
}

}  // namespace nimbra
