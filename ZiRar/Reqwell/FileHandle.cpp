/*
 * Keeps one descriptor per handle: reset closes the one held before taking another, and release
 * gives it up without closing.
 */
#include "FileHandle.h"

#include <unistd.h>

namespace Reqwell {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int FileHandle::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void FileHandle::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

}  // namespace Reqwell
