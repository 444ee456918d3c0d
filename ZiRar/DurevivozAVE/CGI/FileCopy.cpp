#include "FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string_view>

#include "FileText.h"

namespace Gatehand {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

bool fail(std::error_code& ec)
{
    ec = std::error_code(errno, std::generic_category());
    return false;
}

int openTarget(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Kept apart, so that its buffer's pages are touched only when it runs.
[[gnu::noinline]] bool copyThroughBuffer(int from, int to, std::error_code& ec)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(ec);
        if (got == 0)
            return true;
        if (!platform::writeAllBytes(to, std::string_view(buffer, static_cast<std::size_t>(got))))
            return fail(ec);
    }
}

bool copyFrom(int from, int to, std::error_code& ec)
{
    // The kernel copies between the files itself where it can: no buffer to
    // fill and empty, and two system calls less per piece.
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (copied == 0)
            return true;
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0)
            return copyThroughBuffer(from, to, ec);  // not between these files (another file system, say)
    }
}

}  // namespace

bool copyTail(const std::string& source, const std::string& target, uint64_t tailBytes, std::error_code& ec)
{
    ec.clear();
    const Descriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!from.valid() || ::fstat(from.get(), &info) != 0)
        return fail(ec);
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > tailBytes && ::lseek(from.get(), static_cast<off_t>(size - tailBytes), SEEK_SET) < 0)
        return fail(ec);
    const Descriptor to(openTarget(target));
    if (!to.valid())
        return fail(ec);
    return copyFrom(from.get(), to.get(), ec);
}

bool copyWhole(const std::string& source, const std::string& target, std::error_code& ec)
{
    return copyTail(source, target, std::numeric_limits<uint64_t>::max(), ec);
}

bool writeWhole(const std::string& path, const std::string& bytes, std::error_code& ec)
{
    ec.clear();
    return platform::writeFileText(path, bytes) || fail(ec);
}

bool writeEmpty(const std::string& path, std::error_code& ec)
{
    return writeWhole(path, {}, ec);
}

}  // namespace Gatehand
