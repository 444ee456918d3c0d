/*
 * Formats access-diary lines and appends them one write at a time. formatLine joins a time stamp,
 * the quoted text fields and the byte count with commas. append stamps the current local time and
 * converts the line to the code page. Then, under the mutex, it makes the folder, opens the file
 * for appending, writes once and closes, turning each failure into a message through fail.
 */
#include "Diary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CodePage.h"
#include "NumericPrefix.h"
#include "Paths.h"

namespace nimbra {

namespace {

// Wraps the text in double quotes, doubles any quote inside it and writes bytes below 0x20 and
// 0x7f as %XX in uppercase hex; bytes from 0x80 up pass unchanged, so UTF-8 stays whole. Example:
// a"b followed by a newline becomes "a""b%0A".
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"') {
            out += "\"\"";
        } else if (c < 0x20 || c == 0x7f) {
            // Three characters such as %0A plus the terminating zero.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The date alone at exactly midnight, as the diary has always written it.
std::string timeField(const std::tm& t)
{
    char text[64];
    if (t.tm_hour == 0 && t.tm_min == 0 && t.tm_sec == 0)
        std::snprintf(text, sizeof text, "#%04d-%02d-%02d#", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    else
        std::snprintf(text, sizeof text, "#%04d-%02d-%02d %02d:%02d:%02d#", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// Sets *error only when a pointer was given and always returns false, so callers can return its
// result directly.
bool fail(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

}  // namespace

std::string Diary::formatLine(const std::tm& localTime, const DiaryFields& f)
{
    return timeField(localTime) + "," + quoted(f.ClientIP) + "," + quoted(f.Method) + "," + quoted(f.RequestUrl) +
           "," + quoted(f.Logical_Path) + "," + platform::numberText(f.ByteTotal) + "," + quoted(f.ResponseCode);
}

bool Diary::append(const std::string& path, const DiaryFields& fields, std::string* error)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Built before the lock is taken, so only the folder, open and write steps are serialized.
    const std::string line = platform::toCodePage(formatLine(local, fields) + "\r\n");

    std::lock_guard lock(m_mutex);
    if (!platform::MakePath(path))
        return fail(error, "无法创建日志目录：" + path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(error, "无法打开日志文件 " + path + "：" + std::strerror(errno));
    const ssize_t written = ::write(fd, line.data(), line.size());
    // Saved before close, which may overwrite errno.
    const int saved = errno;
    ::close(fd);
    // A short write with no error code is reported with the disk-full message rather than
    // strerror.
    if (written != static_cast<ssize_t>(line.size()))
        return fail(error, "无法写入日志文件 " + path + "：" +
                               (written < 0 ? std::strerror(saved) : "磁盘已满"));
    return true;
}

}  // namespace nimbra
