#include "DiaryRotation.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <tuple>

#include "Diagnostics.h"
#include "Paths.h"

namespace nimbra {

namespace {

constexpr size_t kStampLength = 15;  // yyyymmdd-hhmmss
// Rotations within one second; six digits at most.
constexpr int kMaxSequence = 999999;
constexpr size_t kMaxSequenceDigits = 6;

bool allDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Rotated {
    std::string stamp;
    unsigned long sequence = 1;
    std::string name;
};

// A name that rotatedName could have given for base: its stamp and sequence.
std::optional<Rotated> parseRotated(std::string_view name, std::string_view base)
{
    if (!name.starts_with(base) || name.size() < base.size() + 1 + kStampLength || name[base.size()] != '-')
        return std::nullopt;
    std::string_view rest = name.substr(base.size() + 1);
    const std::string_view stamp = rest.substr(0, kStampLength);
    if (!allDigits(stamp.substr(0, 8)) || stamp[8] != '-' || !allDigits(stamp.substr(9)))
        return std::nullopt;
    rest.remove_prefix(kStampLength);
    Rotated found{std::string(stamp), 1, std::string(name)};
    if (rest.empty())
        return found;
    const std::string_view digits = rest.substr(1);
    if (rest[0] != '-' || !allDigits(digits) || digits.size() > kMaxSequenceDigits)
        return std::nullopt;
    found.sequence = std::stoul(std::string(digits));
    return found;
}

std::string_view baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

// Moves from to to unless to exists. False with errno (EEXIST when taken).
bool renameUnlessTaken(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot refuse to replace: look first. The diary's
    // own writers rotate one at a time, so only an outside program could
    // slip in between.
    if (::access(to.c_str(), F_OK) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// path's rotated files, oldest first.
std::vector<Rotated> listRotated(const std::string& path)
{
    std::vector<Rotated> found;
    DIR* listing = ::opendir(platform::parentFolder(path).c_str());
    if (!listing)
        return found;
    while (const dirent* entry = ::readdir(listing)) {
        if (auto rotated = parseRotated(entry->d_name, baseName(path)))
            found.push_back(std::move(*rotated));
    }
    ::closedir(listing);
    std::sort(found.begin(), found.end(), [](const Rotated& a, const Rotated& b) {
        return std::tie(a.stamp, a.sequence) < std::tie(b.stamp, b.sequence);
    });
    return found;
}

// The first sequence for a rotation at this stamp: past every one in use, so
// a name that pruning freed is never taken again by a newer file (it would
// sort as the oldest).
int firstFreeSequence(const std::string& path, const std::tm& localTime)
{
    const std::string stamp = rotatedName("", localTime).substr(1);
    unsigned long last = 0;
    for (const Rotated& rotated : listRotated(path))
        if (rotated.stamp == stamp)
            last = std::max(last, rotated.sequence);
    return static_cast<int>(last + 1);
}

}  // namespace

std::string rotatedName(const std::string& path, const std::tm& localTime, int sequence)
{
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &localTime);
    std::string name = path + stamp;
    if (sequence > 1)
        name += "-" + std::to_string(sequence);
    return name;
}

std::optional<std::string> setAside(const std::string& path, const std::tm& localTime, std::string* error)
{
    for (int sequence = firstFreeSequence(path, localTime);; ++sequence) {
        std::string target = rotatedName(path, localTime, sequence);
        if (renameUnlessTaken(path, target))
            return target;
        const int cause = errno;
        if (cause != EEXIST || sequence >= kMaxSequence) {
            platform::failWith(error, "无法把日志文件 " + path + " 改名为 " + target + "：" +
                                          platform::systemReason(cause));
            return std::nullopt;
        }
    }
}

std::vector<std::string> rotatedFiles(const std::string& path)
{
    const std::vector<Rotated> found = listRotated(path);
    const std::string folder = platform::folderPart(path);
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (const Rotated& rotated : found)
        paths.push_back(folder + rotated.name);
    return paths;
}

bool pruneRotated(const std::string& path, int keep, std::string* error)
{
    const std::vector<std::string> files = rotatedFiles(path);
    const size_t surplus = files.size() > static_cast<size_t>(std::max(keep, 0)) ? files.size() - keep : 0;
    bool removedAll = true;
    for (size_t i = 0; i < surplus; ++i) {
        if (::unlink(files[i].c_str()) == 0 || errno == ENOENT)
            continue;
        const int cause = errno;
        if (removedAll)
            platform::failWith(error, "无法删除旧日志文件 " + files[i] + "：" + platform::systemReason(cause));
        removedAll = false;
    }
    return removedAll;
}

}  // namespace nimbra
