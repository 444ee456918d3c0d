#pragma once
// What a shared folder shows and gives away, the same for its listing and its
// archive: no dot files, no name that a URL could not carry back (not UTF-8,
// or a control character), nothing but folders and regular files, and no
// entry whose real path leaves the document root (a symbolic link pointing
// out). Links that stay inside the root are followed. A folder named in any
// driver's run list holds programs that answer by running, so it is neither
// listed nor archived.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra {
class HostState;
}

namespace nimbra::sharing {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

class ShareRules {
public:
    // root: the document root without its final "/". The run lists are
    // those in host's program folder, read through its cache.
    ShareRules(HostState& host, std::string root);

    // False for a name no listing shows (the dot files, names a URL cannot
    // carry).
    static bool showsName(std::string_view name);
    // The real path of path is the root's or lies below it.
    bool staysInside(const std::string& path) const;
    // folder ends in "/": some driver's run list names it.
    bool isRunFolder(const std::string& folder) const;
    const std::string& root() const { return m_root; }

private:
    HostState& m_host;
    std::string m_root;
    std::string m_realRoot;
    std::vector<std::string> m_runLists;
};

// The path with every link resolved; "" when it cannot be (missing).
std::string realPathOf(const std::string& path);

// One entry of a folder as the listing shows it.
struct FolderEntry {
    std::string name;
    bool isFolder = false;
    uint64_t size = 0;
    int64_t modified = 0;  // seconds since the epoch
};

// The entries of folder (ending in "/") that the rules let through, in the
// order the file system gives them. False with errno set when the folder
// cannot be read.
bool readSharedFolder(const ShareRules& rules, const std::string& folder, std::vector<FolderEntry>& entries);

// What the rules decide for one entry of an open folder: its stat (links
// followed), or false when it is left out. isLink tells whether the name
// itself was a symbolic link.
bool admitEntry(const ShareRules& rules, int folderFd, const std::string& folderPath, std::string_view name,
                unsigned char type, struct stat& info, bool& isLink);

}  // namespace nimbra::sharing
