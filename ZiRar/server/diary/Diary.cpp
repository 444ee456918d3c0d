#include "Diary.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include "CodePage.h"
#include "Diagnostics.h"
#include "DiaryLine.h"
#include "DiaryRotation.h"
#include "HostKeys.h"
#include "UniqueFd.h"

namespace nimbra {

namespace {

// The local time, worked out once a second per thread (localtime_r takes the
// time zone lock).
const std::tm& localNow()
{
    thread_local std::time_t second = -1;
    thread_local std::tm local{};
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        localtime_r(&now, &local);
        second = now;
    }
    return local;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The form a diary file's first line has; nothing for one whose start is
// neither (written by someone else, or empty).
std::optional<DiaryFormat> formOfFile(const std::string& path)
{
    const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char start[128];
    const ssize_t count = file.valid() ? ::pread(file.get(), start, sizeof start, 0) : -1;
    if (count <= 0)
        return std::nullopt;
    std::string_view line(start, static_cast<size_t>(count));
    line = line.substr(0, line.find('\n'));
    // #2024-03-05 ...
    if (line.size() > 5 && line[0] == '#' && isDigit(line[1]) && isDigit(line[4]) && line[5] == '-')
        return DiaryFormat::Corvanta;
    // host ident user [05/Mar/2024:...
    const size_t bracket = line.find(" [");
    if (bracket != std::string_view::npos && bracket + 5 <= line.size() && isDigit(line[bracket + 2]) &&
        isDigit(line[bracket + 3]) && line[bracket + 4] == '/')
        return DiaryFormat::Combined;
    return std::nullopt;
}

std::string lineBytes(const std::tm& now, const DiaryFields& fields, DiaryFormat format)
{
    if (format == DiaryFormat::Combined) {
        std::string line = combinedLine(now, fields);
        line += '\n';
        return line;
    }
    std::string line = corvantaLine(now, fields);
    line += "\r\n";
    return platform::toCodePage(line);
}

}  // namespace

bool Diary::append(const std::string& path, const DiaryFields& fields, const DiaryOptions& options,
                   std::string* error)
{
    if (options.format == DiaryFormat::Combined && !fields.requestArrived)
        return true;
    const std::tm& now = localNow();
    const std::string bytes = lineBytes(now, fields, options.format);
    bool rotated = false;
    {
        std::lock_guard lock(m_mutex);
        if (!prepareFile(path, options.format, now, error))
            return false;
        if (options.limitBytes != 0 && wouldOverflow(bytes.size(), options.limitBytes)) {
            rotated = setAsideFull(path, now);
            if (!prepareFile(path, options.format, now, error))
                return false;
        }
        if (!m_file.write(bytes, error))
            return false;
    }
    // Outside the lock: removing a large old file may take a while, and two
    // writers that prune at once only find less to remove.
    std::string problem;
    if (rotated && !pruneRotated(path, options.keep, &problem))
        platform::reportOnce(kMainProgram, problem + "；旧日志文件保留了下来。");
    return true;
}

void Diary::reopen()
{
    std::lock_guard lock(m_mutex);
    m_file.close();
}

bool Diary::prepareFile(const std::string& path, DiaryFormat format, const std::tm& now, std::string* error)
{
    bool opened = false;
    if (!m_file.prepare(path, &opened, error))
        return false;
    if (!opened || m_file.size() == 0)
        return true;
    const std::optional<DiaryFormat> form = formOfFile(path);
    if (!form || *form == format)
        return true;
    m_file.close();
    std::string problem;
    if (!setAside(path, now, &problem))
        platform::reportOnce(kMainProgram, problem + "；新格式的日志行接在旧格式的行后面。");
    return m_file.prepare(path, nullptr, error);
}

bool Diary::wouldOverflow(uint64_t lineBytes, uint64_t limitBytes)
{
    const auto overflows = [&] { return m_file.size() != 0 && m_file.size() + lineBytes > limitBytes; };
    if (!overflows())
        return false;
    // Asked again before acting: someone may have emptied the file meanwhile
    // (logrotate's copytruncate).
    m_file.measuredSize();
    return overflows();
}

bool Diary::setAsideFull(const std::string& path, const std::tm& now)
{
    m_file.close();
    std::string problem;
    if (setAside(path, now, &problem))
        return true;
    platform::reportOnce(kMainProgram, problem + "；日志继续写在原文件中。");
    return false;
}

}  // namespace nimbra
