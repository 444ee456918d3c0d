#include "FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nimbra {

bool FolderLock::lock(const std::string& folder, std::string& error)
{
    unlock();
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        error = "cannot open the temporary folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        int code = errno;
        error = code == EWOULDBLOCK
                    ? "another Nimbra server already uses the temporary folder " + folder
                          + "; two servers would overwrite each other's request files"
                    : "cannot lock the temporary folder " + folder + ": " + std::strerror(code);
        return false;
    }
    m_fd = std::move(fd);
    return true;
}

void FolderLock::unlock()
{
    m_fd.reset();
}

}  // namespace nimbra
