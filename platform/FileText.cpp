#include "FileText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>

#include "Paths.h"

#include "UniqueFd.h"

namespace platform {

namespace {

// Tries this many fresh names before giving up on a folder that seems to
// hold them all; only a folder someone fills on purpose gets near it.
constexpr int kFreshNameTries = 100;

std::string freshName(std::string_view stem)
{
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, kLetters.size() - 1);
    std::string name = "." + std::string(stem) + "-";
    for (int i = 0; i < 6; ++i)
        name += kLetters[pick(generator)];
    return name;
}

// Writes with write(from, count, done) until every byte is out, going on
// after a signal and a short write; false with errno set.
template <typename Write>
bool writeEvery(const char* bytes, size_t count, Write write)
{
    for (size_t done = 0; done < count;) {
        const ssize_t put = write(bytes + done, count - done, done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        if (put == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

std::optional<std::string> readFileText(const std::string& path, int openFlags)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | openFlags));
    if (!fd.valid())
        return std::nullopt;
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

bool writeAllBytes(int fd, std::string_view bytes)
{
    return writeEvery(bytes.data(), bytes.size(),
                      [fd](const char* from, size_t count, size_t) { return ::write(fd, from, count); });
}

ssize_t readAllAt(int fd, void* into, size_t count, off_t offset)
{
    auto* bytes = static_cast<char*>(into);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

bool writeAllAt(int fd, const void* from, size_t count, off_t offset)
{
    return writeEvery(static_cast<const char*>(from), count, [fd, offset](const char* rest, size_t left, size_t done) {
        return ::pwrite(fd, rest, left, offset + static_cast<off_t>(done));
    });
}

// Written over in place and then cut to its new length, never emptied first:
// ext4 takes a file emptied and written again for one replaced the unsafe
// way and writes it to the disk when it is closed (auto_da_alloc), which for
// the exchange's files, rewritten with every request, is a disk write per
// request for files nobody needs on the disk.
bool writeFileText(const std::string& path, std::string_view bytes)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !writeAllAt(fd.get(), bytes.data(), bytes.size(), 0))
        return false;  // closed on the way out, errno kept
    if (static_cast<uint64_t>(info.st_size) > bytes.size() && ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0)
        return false;
    return fd.close();
}

std::optional<std::string> writeFreshFile(const std::string& folder, std::string_view stem,
                                          std::string_view bytes, mode_t mode, bool durable)
{
    for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
        std::string path = folder + freshName(stem);
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (!fd.valid() && errno == EEXIST)
            continue;
        if (!fd.valid())
            return std::nullopt;
        const bool written = writeAllBytes(fd.get(), bytes) && (!durable || ::fsync(fd.get()) == 0);
        if (written && fd.close())
            return path;
        fd.reset();
        const int error = errno;
        ::unlink(path.c_str());
        errno = error;
        return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

bool replaceFileWhole(const std::string& path, std::string_view bytes)
{
    const std::string folder = folderPart(path);
    const auto fresh = writeFreshFile(folder, std::string_view(path).substr(folder.size()), bytes, 0666, true);
    if (!fresh)
        return false;
    if (::rename(fresh->c_str(), path.c_str()) == 0)
        return true;
    const int error = errno;
    ::unlink(fresh->c_str());
    errno = error;
    return false;
}

}  // namespace platform
