#include "AppendFile.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Diagnostics.h"
#include "Paths.h"

namespace nimbra {

void AppendFile::close()
{
    m_fd.reset();
    m_watch.reset();
    m_path.clear();
    m_size = 0;
}

// Any event means the name may no longer lead to the open file: deleting it
// changes its link count (IN_ATTRIB; the deletion itself is reported only
// once the last descriptor closes), a rename moves it, a folder may go.
bool AppendFile::stillInPlace()
{
    if (!m_watch.valid())
        return false;
    alignas(inotify_event) char events[4096];
    bool quiet = true;
    while (::read(m_watch.get(), events, sizeof events) > 0)
        quiet = false;
    return quiet;
}

bool AppendFile::open(const std::string& path, std::string* error)
{
    close();
    if (!platform::MakePath(path)) {
        const std::string reason = platform::systemReason(errno);
        return platform::failWith(error, "无法创建日志目录 " + platform::folderPart(path) + "：" + reason);
    }
    m_fd.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!m_fd.valid()) {
        const std::string reason = platform::systemReason(errno);
        return platform::failWith(error, "无法打开日志文件 " + path + "：" + reason);
    }
    m_path = path;
    measuredSize();
    // Without a watch (inotify limits reached) the file is simply opened
    // again for every write, which notices everything as well.
    m_watch.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    const std::string folder = platform::parentFolder(path);
    if (m_watch.valid() &&
        (::inotify_add_watch(m_watch.get(), path.c_str(), IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF) < 0 ||
         ::inotify_add_watch(m_watch.get(), folder.c_str(), IN_MOVE_SELF | IN_DELETE_SELF) < 0))
        m_watch.reset();
    return true;
}

bool AppendFile::prepare(const std::string& path, bool* opened, std::string* error)
{
    const bool inPlace = m_fd.valid() && path == m_path && stillInPlace();
    if (opened)
        *opened = !inPlace;
    return inPlace || open(path, error);
}

bool AppendFile::write(std::string_view bytes, std::string* error)
{
    const ssize_t written = ::write(m_fd.get(), bytes.data(), bytes.size());
    if (written == static_cast<ssize_t>(bytes.size())) {
        m_size += bytes.size();
        return true;
    }
    const std::string reason = written < 0 ? platform::systemReason(errno) : "磁盘已满";
    const std::string path = m_path;
    close();
    return platform::failWith(error, "无法写入日志文件 " + path + "：" + reason);
}

bool AppendFile::append(const std::string& path, std::string_view bytes, std::string* error)
{
    return prepare(path, nullptr, error) && write(bytes, error);
}

uint64_t AppendFile::measuredSize()
{
    struct stat about {};
    if (m_fd.valid() && ::fstat(m_fd.get(), &about) == 0)
        m_size = static_cast<uint64_t>(about.st_size);
    return m_size;
}

}  // namespace nimbra
