#pragma once
// The one listening socket every event loop accepts from: dual-stack [::]
// (0.0.0.0 where IPv6 is missing), without SO_REUSEPORT, so a port that
// anything else holds is reported as taken instead of shared.
#include <cstdint>
#include <string>

namespace nimbra {

// The listening descriptor, or -1 with a message that names the cause and
// what to do about it.
int openListeningSocket(uint16_t port, std::string& error);

// Holds an exclusive lock on a folder for as long as the object lives, so two
// servers never share their temporary request files.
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
