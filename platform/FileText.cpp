#include "FileText.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "UniqueFd.h"

namespace platform {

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
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool writeFileText(const std::string& path, std::string_view bytes)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return false;
    if (!writeAllBytes(fd.get(), bytes))
        return false;  // closed on the way out, errno kept
    return fd.close();
}

}  // namespace platform
