#pragma once
// Holds an exclusive lock on a folder for as long as the object lives, so two
// servers never share their temporary request files.
#include <string>

#include "UniqueFd.h"

namespace nimbra {

class FolderLock {
public:
    // False with error, and with the errno in *code when asked (EWOULDBLOCK:
    // another process holds the lock).
    bool lock(const std::string& folder, std::string& error, int* code = nullptr);
    void unlock();
    bool locked() const { return m_fd.valid(); }

private:
    platform::UniqueFd m_fd;
};

}  // namespace nimbra
