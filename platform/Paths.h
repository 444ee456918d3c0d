#pragma once
// Folders and paths of the runtime tree and of private working folders.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Creates every missing folder along filePath: each prefix that ends in "/"
// (the last component, the file name, is not created). New folders are 0700.
// False when a folder could not be made.
bool MakePath(std::string_view filePath);

// The part of path up to and including its last "/", the folder's name as a
// prefix to join names to ("/srv/web/a.log" gives "/srv/web/"); empty for a
// bare name.
std::string folderPart(std::string_view path);
// The folder that holds path, named as a path of its own, without a trailing
// "/" ("/srv/web/a.log" gives "/srv/web", "/a.log" gives "/"); "." for a bare
// name. For calls that take a folder (chdir, mkdir, inotify).
std::string parentFolder(std::string_view path);

// The folder of the running executable, ending in "/".
std::string executableFolder();
// AppPath: NIMBRA_HOME (with a "/" added when missing) if set; else, for the
// top-level program of an installed tree, the user's data folder
// (UserTree.h), since an installed tree is never written to; else
// executableFolder(). Used by the main program and tools laid out beside it.
std::string appPath();

// Makes path (and missing parents) with mode 0700. An existing folder is
// accepted only when the current user owns it; otherwise ec says why.
bool ensurePrivateFolder(const std::string& path, std::error_code& ec);

// The private temporary folder: TMPDIR when it is a folder owned by the user
// with mode 0700, else "nimbra-<uid>/" inside TMPDIR (or /tmp), made 0700.
// Always ends in "/". Empty with ec set when no private folder can be had
// (for example one owned by someone else is in the way).
std::string privateTempFolder(std::error_code& ec);

// The file system that holds a folder: what an ordinary writer may still put
// there, and its whole size, in bytes. Nothing when it cannot be asked.
struct FileSystemSpace {
    uint64_t available = 0;
    uint64_t size = 0;
};
std::optional<FileSystemSpace> fileSystemSpace(const std::string& folder);

}  // namespace platform
