/*
 * Applies a share's rules to a folder's entries. ShareRules holds the document root, its real path
 * and the run-list files found at construction. readSharedFolder walks a folder with readdir and
 * passes each name through admitEntry, which checks showsName, the entry's kind and, for symbolic
 * links, staysInside. realPathOf resolves links with realpath for that containment test.
 */
#include "ShareRules.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "HostKeys.h"
#include "HostState.h"
#include "UrlPath.h"

namespace nimbra::sharing {

std::string realPathOf(const std::string& path)
{
    // realpath with a null buffer allocates its result, which free releases; a failure gives ""
    // rather than an error.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

namespace {

// Every run list of the program folder: a driver's type is in its file's name.
std::vector<std::string> runListFiles(const std::string& appPath)
{
    std::vector<std::string> files;
    const std::string folder = appPath + std::string(kRunListFolder);
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir)
        return files;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        // The size test leaves out a file named just ".run".
        if (name.size() > 4 && name.ends_with(".run"))
            files.push_back(folder + std::string(name));
    }
    return files;
}

}  // namespace

// An empty root stands for the file system's root, so "/" is resolved in its place.
ShareRules::ShareRules(HostState& host, std::string root)
    : m_host(host), m_root(std::move(root)), m_realRoot(realPathOf(m_root.empty() ? "/" : m_root)),
      m_runLists(runListFiles(host.AppPath))
{
}

bool ShareRules::showsName(std::string_view name)
{
    return !name.empty() && name.front() != '.' && Reqwell::UrlPath::isAcceptableText(name);
}

bool ShareRules::staysInside(const std::string& path) const
{
    if (m_realRoot.empty())
        return false;
    const std::string real = realPathOf(path);
    if (real.empty())
        return false;
    if (m_realRoot == "/")
        return true;
    // The '/' test keeps "/srv/www2" from passing as inside "/srv/www". starts_with plus
    // inequality makes real longer than the root, so the index is in range.
    return real == m_realRoot || (real.starts_with(m_realRoot) && real[m_realRoot.size()] == '/');
}

bool ShareRules::isRunFolder(const std::string& folder) const
{
    for (const std::string& list : m_runLists) {
        if (m_host.runLists().lists(list, folder))
            return true;
    }
    return false;
}

bool admitEntry(const ShareRules& rules, int folderFd, const std::string& folderPath, std::string_view name,
                unsigned char type, struct stat& info, bool& isLink)
{
    if (!ShareRules::showsName(name))
        return false;
    const std::string nameText(name);
    isLink = type == DT_LNK;
    // When d_type is unknown, a stat that does not follow links tells whether the name itself is a
    // link.
    if (type == DT_UNKNOWN) {
        if (::fstatat(folderFd, nameText.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        isLink = S_ISLNK(info.st_mode);
    }
    if (::fstatat(folderFd, nameText.c_str(), &info, 0) != 0)
        return false;  // a dangling link, or gone meanwhile
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
        return false;
    // Only an entry that is itself a link is checked against the root.
    return !isLink || rules.staysInside(folderPath + nameText);
}

bool readSharedFolder(const ShareRules& rules, const std::string& folder, std::vector<FolderEntry>& entries)
{
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir)
        return false;
    const int fd = ::dirfd(dir.get());
    for (;;) {
        errno = 0;  // readdir's end and its failure differ only by errno
        const dirent* entry = ::readdir(dir.get());
        // A null entry with errno still 0 is the end of the folder; entries appended so far stay
        // in the vector either way.
        if (!entry)
            return errno == 0;
        struct stat info {};
        bool isLink = false;
        if (!admitEntry(rules, fd, folder, entry->d_name, entry->d_type, info, isLink))
            continue;
        const bool isFolder = S_ISDIR(info.st_mode);
        // Folders are listed with size 0.
        entries.push_back({entry->d_name, isFolder, isFolder ? 0 : static_cast<uint64_t>(info.st_size),
                           static_cast<int64_t>(info.st_mtime)});
    }
}

}  // namespace nimbra::sharing
