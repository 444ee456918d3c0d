/*
 * Opens the server's listening socket and locks its temporary folder. openListeningSocket tries
 * one dual-stack IPv6 socket and falls back to IPv4 when IPv6 is unavailable, turning the error
 * code into a message. FolderLock holds an exclusive flock on a directory descriptor until unlock
 * or destruction.
 */
#include "Listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nimbra {

namespace {

// Gives advice for a port in use and for a privileged port; any other code gets its strerror text.
std::string bindFailure(uint16_t port, int error)
{
    const std::string where = "port " + std::to_string(port);
    switch (error) {
    case EADDRINUSE:
        return "cannot listen on " + where + ": another program (or another Nimbra server) already uses it";
    case EACCES:
        return "cannot listen on " + where
               + ": ports below 1024 need privileges; give the program cap_net_bind_service or choose a port "
                 "above 1023";
    default:
        return "cannot listen on " + where + ": " + std::strerror(error);
    }
}

// Returns a nonblocking, close-on-exec listening descriptor, or -1 with errno stored in error.
int bindAndListen(int family, uint16_t port, int& error)
{
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    int on = 1, off = 0;
    // SO_REUSEADDR lets a restart bind while old connections sit in
    // TIME_WAIT; on Linux it never lets two listeners share a port.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int result;
    if (family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // listen runs only after bind succeeded; errno then comes from whichever call failed.
    if (result != 0 || ::listen(fd, SOMAXCONN) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int openListeningSocket(uint16_t port, std::string& error)
{
    int code = 0;
    int fd = bindAndListen(AF_INET6, port, code);
    // The retry happens only when IPv6 itself is unavailable; a port already in use on IPv6 is
    // reported, not retried on IPv4.
    if (fd < 0 && (code == EAFNOSUPPORT || code == EADDRNOTAVAIL))
        fd = bindAndListen(AF_INET, port, code);
    if (fd < 0)
        error = bindFailure(port, code);
    return fd;
}

FolderLock::~FolderLock() { unlock(); }

bool FolderLock::lock(const std::string& folder, std::string& error)
{
    // Releases any folder locked earlier, so one FolderLock holds at most one lock.
    unlock();
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the temporary folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    // Non-blocking, so a second server fails at once with EWOULDBLOCK instead of waiting; the lock
    // lasts while fd stays open.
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
        // -1 marks no lock held, so a second unlock or the destructor does nothing.
        m_fd = -1;
    }
}

}  // namespace nimbra
