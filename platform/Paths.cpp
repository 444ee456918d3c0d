/*
 * Works out the folders the program reads and writes, and makes private ones. appPath() picks
 * NIMBRA_HOME, then the user data folder when the tree is installed, then the executable's own
 * folder. ensurePrivateFolder() makes a folder through MakePath() only when it is missing, then
 * accepts it only as a real folder owned by the current user with mode 0700. privateTempFolder()
 * builds on it, and fileSystemSpace() turns statvfs block counts into bytes.
 */
#include "Paths.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "UserTree.h"

namespace platform {

namespace {

std::string withSlash(std::string path)
{
    // An empty path becomes "/", the root.
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

bool makeFolder(const std::string& path, std::error_code& ec)
{
    // A name already there counts as made, whatever it is; only ensurePrivateFolder() checks that
    // it is a folder.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    ec = std::error_code(errno, std::generic_category());
    return false;
}

}  // namespace

std::string folderPart(std::string_view path)
{
    const size_t slash = path.rfind('/');
    // "a.log" has no slash and gives "", so joining a name to the result leaves it in the current
    // folder.
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string parentFolder(std::string_view path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

bool MakePath(std::string_view filePath)
{
    std::error_code ec;
    // Searching from index 1 skips a leading "/", so the root is never made: "/srv/web/a.log"
    // makes "/srv", then "/srv/web". A path ending in "/" has its last folder made too.
    for (size_t slash = filePath.find('/', 1); slash != std::string_view::npos;
         slash = filePath.find('/', slash + 1)) {
        if (!makeFolder(std::string(filePath.substr(0, slash)), ec))
            return false;
    }
    return true;
}

std::string executableFolder()
{
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "./";
    return withSlash(self.parent_path().string());
}

std::string appPath()
{
    if (const char* home = std::getenv("NIMBRA_HOME"); home && *home)
        return withSlash(home);
    if (!installedTree().empty()) {
        // An empty user data folder falls through to the executable's folder.
        if (std::string folder = userDataFolder(); !folder.empty())
            return folder;
    }
    return executableFolder();
}

bool ensurePrivateFolder(const std::string& path, std::error_code& ec)
{
    ec.clear();
    std::string folder = withSlash(path);
    // lstat of the name without its slash, which would follow a link.
    const std::string name = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
    struct stat info {};
    // Mostly it is there already: one look, instead of a mkdir per level.
    if (::lstat(name.c_str(), &info) != 0 && (!MakePath(folder) || ::lstat(name.c_str(), &info) != 0)) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    // A link or someone else's folder could hand our files to another user.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        ec = std::make_error_code(std::errc::permission_denied);
        return false;
    }
    // The mask keeps the set-id and sticky bits, so any of those also leads to the chmod.
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    return true;
}

std::string privateTempFolder(std::error_code& ec)
{
    ec.clear();
    std::string base = "/tmp";
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) {
        struct stat info {};
        if (::stat(tmpdir, &info) == 0 && S_ISDIR(info.st_mode)) {
            // Only the permission bits count here; a TMPDIR that fails this still serves as the
            // base, while one that is not a folder leaves /tmp.
            if (info.st_uid == ::getuid() && (info.st_mode & 0777) == 0700)
                return withSlash(tmpdir);
            base = tmpdir;
        }
    }
    std::string folder = withSlash(base) + "nimbra-" + std::to_string(::getuid()) + "/";
    if (!ensurePrivateFolder(folder, ec))
        return {};
    return folder;
}

std::optional<FileSystemSpace> fileSystemSpace(const std::string& folder)
{
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        return std::nullopt;
    // f_blocks and f_bavail count units of f_frsize, with f_bsize used when that is 0: 1000 blocks
    // of 4096 give 4096000 bytes.
    const uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    return FileSystemSpace{static_cast<uint64_t>(info.f_bavail) * unit, static_cast<uint64_t>(info.f_blocks) * unit};
}

}  // namespace platform
