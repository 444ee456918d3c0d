#pragma once
// Holds an exclusive lock on a folder for as long as the object lives, so two
// servers never share their temporary request files.
#include <string>

namespace nimbra {

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool lock(const std::string& folder, std::string& error);
    void unlock();
    bool locked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace nimbra
