#include "FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "Diagnostics.h"
#include "FileText.h"
#include "UniqueFd.h"

namespace Gatehand {

namespace {

// What failed, from errno as the failing call left it.
bool failed(std::string& failure, std::string_view doing, const std::string& path)
{
    failure = std::string(doing) + " \"" + path + "\" failed (" + platform::systemReason(errno) + ")";
    return false;
}

struct CopyEnds {
    int from;
    int to;
    const std::string& source;
    const std::string& target;
};

// Kept apart, so that its buffer's pages are touched only when it runs.
[[gnu::noinline]] bool copyThroughBuffer(const CopyEnds& ends, std::string& failure)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(ends.from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed(failure, "reading", ends.source);
        if (got == 0)
            return true;
        if (!platform::writeAllBytes(ends.to, std::string_view(buffer, static_cast<std::size_t>(got))))
            return failed(failure, "writing", ends.target);
    }
}

bool copyFrom(const CopyEnds& ends, std::string& failure)
{
    // The kernel copies between the files itself where it can: no buffer to
    // fill and empty, and two system calls less per piece.
    for (;;) {
        const ssize_t copied = ::copy_file_range(ends.from, nullptr, ends.to, nullptr, 1 << 30, 0);
        if (copied == 0)
            return true;
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0)
            return copyThroughBuffer(ends, failure);  // not between these files (another file system, say)
    }
}

// Written over in place, never emptied first (see platform::writeFileText:
// ext4 would write such a file to the disk when it is closed).
platform::UniqueFd openTarget(const std::string& path)
{
    return platform::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
}

// What was longer before ends where the copy ended.
bool cutAtOffset(int fd)
{
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat info {};
    return end >= 0 && ::fstat(fd, &info) == 0 && (info.st_size <= end || ::ftruncate(fd, end) == 0);
}

}  // namespace

bool copyTail(const std::string& source, const std::string& target, uint64_t tailBytes, std::string& failure)
{
    const platform::UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!from.valid() || ::fstat(from.get(), &info) != 0)
        return failed(failure, "reading", source);
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > tailBytes && ::lseek(from.get(), static_cast<off_t>(size - tailBytes), SEEK_SET) < 0)
        return failed(failure, "reading", source);
    return copyOpenFile(from.get(), source, target, failure);
}

bool copyOpenFile(int from, const std::string& source, const std::string& target, std::string& failure)
{
    platform::UniqueFd to = openTarget(target);
    if (!to.valid())
        return failed(failure, "writing", target);
    if (copyFrom({from, to.get(), source, target}, failure) &&
        ((cutAtOffset(to.get()) && to.close()) || failed(failure, "writing", target)))
        return true;
    ::unlink(target.c_str());
    return false;
}

bool copyWhole(const std::string& source, const std::string& target, std::string& failure)
{
    return copyTail(source, target, std::numeric_limits<uint64_t>::max(), failure);
}

bool writeWhole(const std::string& path, std::string_view bytes, std::string& failure)
{
    return platform::writeFileText(path, bytes) || failed(failure, "writing", path);
}

}  // namespace Gatehand
