#pragma once
// An owned file descriptor, closed exactly once: when its owner goes away, is
// given another descriptor (reset) or closes it on purpose (close). Move-only;
// release() hands the descriptor to a new owner (an Asio object, say) that
// closes it from then on. Free of cost beyond the int it holds, so it can own
// the descriptors of the hot path.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    bool valid() const noexcept { return m_fd >= 0; }
    int get() const noexcept { return m_fd; }

    // The descriptor, no longer closed by this object.
    [[nodiscard]] int release() noexcept { return std::exchange(m_fd, -1); }

    // Closes what is held, if anything, and holds fd instead. errno is kept
    // as it was, so a failure's reason read after the cleanup is still the
    // failure's own.
    void reset(int fd = -1) noexcept
    {
        const int old = std::exchange(m_fd, fd);
        if (old >= 0) {
            const int saved = errno;
            ::close(old);
            errno = saved;
        }
    }

    // Closes now, for writers that must know: a file system may report a
    // failed write only here. False with errno set when closing failed; true
    // when nothing was held.
    bool close() noexcept
    {
        const int old = release();
        return old < 0 || ::close(old) == 0;
    }

private:
    int m_fd = -1;
};

// A second descriptor of the same open file, for an owner that closes its own
// (an Asio object). Close-on-exec, as every descriptor the server holds: a
// started program must not keep a socket or a watch of the server's (a plain
// dup() would hand it on). -1 with errno when it fails.
inline int duplicateFd(int fd) noexcept
{
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

}  // namespace platform
