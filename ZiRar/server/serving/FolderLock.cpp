/*
 * Takes a non-blocking exclusive flock on the folder's own descriptor and keeps that descriptor in
 * m_fd, so the lock lasts while m_fd holds it.
 */
#include "FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nimbra {

bool FolderLock::lock(const std::string& folder, std::string& error, int* code)
{
    // Any lock held before is dropped first, so a failed call leaves no lock held.
    unlock();
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        if (code)
            *code = errno;
        error = "cannot open the temporary folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    // LOCK_NB: a folder another process holds fails at once with EWOULDBLOCK instead of waiting.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        if (code)
            *code = failure;
        error = failure == EWOULDBLOCK
                    ? "another Nimbra server already uses the temporary folder " + folder
                          + "; two servers would overwrite each other's request files"
                    : "cannot lock the temporary folder " + folder + ": " + std::strerror(failure);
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
