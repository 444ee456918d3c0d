#include "FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nimbra {

FolderLock::~FolderLock() { unlock(); }

bool FolderLock::lock(const std::string& folder, std::string& error)
{
    unlock();
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the temporary folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int code = errno;
        ::close(fd);
        error = code == EWOULDBLOCK
                    ? "another Nimbra server already uses the temporary folder " + folder
                          + "; two servers would overwrite each other's request files"
                    : "cannot lock the temporary folder " + folder + ": " + std::strerror(code);
        return false;
    }
    m_fd = fd;
    return true;
}

void FolderLock::unlock()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace nimbra
