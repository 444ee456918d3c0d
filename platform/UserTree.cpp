#include "UserTree.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Diagnostics.h"
#include "Paths.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

bool failed(const std::string& what, const std::string& path, int error)
{
    report(thisProgram(), what + " " + path + "：" + systemReason(error));
    return false;
}

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

bool isProgram(const fs::file_status& status)
{
    constexpr fs::perms anyExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return fs::is_symlink(status) || (fs::is_regular_file(status) && (status.permissions() & anyExec) != fs::perms::none);
}

bool makeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0)
        return true;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return true;
    return failed("无法建立文件夹", path, error == EEXIST ? ENOTDIR : error);
}

// Puts temp in target's place unless something is there already (the user's,
// or what a start running at the same time made), which stays; true then too.
bool placeWithoutReplacing(const std::string& temp, const std::string& target)
{
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 || errno == EEXIST)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE (NFS): a hard link never replaces either.
    return ::link(temp.c_str(), target.c_str()) == 0 || errno == EEXIST;
}

// A data file is copied under a temporary name first, so a start that is cut
// short never leaves half a file that later starts would keep.
bool copyOnce(const std::string& source, const std::string& target)
{
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0)
        return true;
    std::string temp = folderPart(target) + ".nimbra-copy-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return failed("无法复制数据文件到", target, errno);
    ::close(fd);
    std::error_code ec;
    fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
    const bool placed = !ec && placeWithoutReplacing(temp, target);
    const int error = ec ? ec.value() : errno;
    // Gone once renamed; still there after a link, a lost race or a failure.
    ::unlink(temp.c_str());
    return placed || failed("无法复制数据文件到", target, error);
}

bool linkProgram(const std::string& program, const std::string& link)
{
    struct stat info {};
    if (::lstat(link.c_str(), &info) != 0) {
        // EEXIST: a start running at the same time made it first.
        if (::symlink(program.c_str(), link.c_str()) == 0 || errno == EEXIST)
            return true;
        return failed("无法建立程序链接", link, errno);
    }
    if (!S_ISLNK(info.st_mode))
        return true;
    std::error_code ec;
    if (fs::read_symlink(link, ec) == program)
        return true;
    const std::string temp = folderPart(link) + ".nimbra-link-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(program.c_str(), temp.c_str()) == 0 && ::rename(temp.c_str(), link.c_str()) == 0)
        return true;
    const int error = errno;
    ::unlink(temp.c_str());
    return failed("无法更新程序链接", link, error);
}

// One entry of the installed tree, brought over to target.
bool bringOver(const fs::directory_entry& entry, const std::string& target, bool& isFolder)
{
    std::error_code ec;
    const fs::file_status status = entry.symlink_status(ec);
    isFolder = fs::is_directory(status);
    if (isFolder)
        return makeFolder(target);
    if (isProgram(status))
        return linkProgram(entry.path().string(), target);
    if (fs::is_regular_file(status))
        return copyOnce(entry.path().string(), target);
    return true;
}

}  // namespace

bool isInstalledTree(const std::string& folder)
{
    struct stat info {};
    return ::stat((folder + std::string(kInstalledMarker)).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string installedTree()
{
    std::string folder = executableFolder();
    return isInstalledTree(folder) ? folder : std::string();
}

std::string userDataFolder()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        std::string folder = data;
        return folder + (folder.ends_with('/') ? "" : "/") + "nimbra/";
    }
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.local/share/nimbra/";
}

bool populateUserTree(const std::string& installedTree, const std::string& userFolder)
{
    std::error_code ec;
    if (!ensurePrivateFolder(userFolder, ec) && ec == std::errc::permission_denied) {
        report(thisProgram(), "用户数据文件夹 " + userFolder + " 是一个链接或属于别的用户，不能使用");
        return false;
    }
    if (ec)
        return failed("无法建立用户数据文件夹", userFolder, ec.value());
    fs::recursive_directory_iterator walk(installedTree, ec);
    if (ec)
        return failed("无法读取安装的程序目录", installedTree, ec.value());
    bool complete = true;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
        const std::string relative = walk->path().lexically_relative(installedTree).string();
        if (relative == kInstalledMarker)
            continue;
        bool isFolder = false;
        if (!bringOver(*walk, userFolder + relative, isFolder)) {
            complete = false;
            // What a missing folder would hold cannot be made either.
            if (isFolder)
                walk.disable_recursion_pending();
        }
    }
    if (ec)
        return failed("无法读取安装的程序目录", installedTree, ec.value());
    return complete;
}

bool prepareUserTree(const std::string& appPath)
{
    const std::string tree = installedTree();
    const std::string folder = userDataFolder();
    if (tree.empty() || folder.empty() || (appPath.ends_with('/') ? appPath : appPath + "/") != folder)
        return true;
    return populateUserTree(tree, folder);
}

}  // namespace platform
