#include "Mailbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "FileText.h"
#include "Paths.h"
#include "UniqueFd.h"

namespace platform {

namespace {

// Far beyond any number of exchanges at once; only stops a runaway search.
constexpr int kMaxHandle = 1 << 20;

std::error_code lastError()
{
    return std::error_code(errno, std::generic_category());
}

std::string withSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// Started programs run in their own folder, so a relative name would point
// them at another mailbox folder than the host's.
std::string absolute(std::string path)
{
    if (path.front() == '/')
        return path;
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    return ec ? path : withSlash(cwd.string()) + path;
}

std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The folders the rule makes: the mailbox folder and, unless the user named
// it, the program's own folder above it (which must be private as well, or
// its owner could swap the mailbox folder).
struct FolderChain {
    std::string ownParent;
    std::string folder;
};

FolderChain folderChain()
{
    if (auto named = environmentValue("NIMBRA_MAILBOX"); !named.empty())
        return {"", withSlash(absolute(named))};
    std::string parent;
    if (auto runtime = environmentValue("XDG_RUNTIME_DIR"); !runtime.empty() && runtime.front() == '/')
        parent = withSlash(runtime) + "nimbra/";
    else
        parent = "/tmp/nimbra-" + std::to_string(::getuid()) + "/";
    return {parent, parent + "mailbox/"};
}

// The rename that makes the new text visible is the writer's last step: the
// reader may end the writer as soon as it sees the text (a host hearing its
// close signal does), and anything left to do after that, such as deleting
// the old text under a temporary name, would be left undone for good. The
// box's presence is checked first, so a late writer does not take a number
// its owner has released, short of a release in the moment between the two.
bool replaceExisting(const std::string& temporary, const std::string& path)
{
    if (::access(path.c_str(), F_OK) == 0 && ::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

// The temporary name starts with a dot, so it never reads as a handle.
bool writePath(const std::string& path, std::string_view text)
{
    const auto temporary = writeFreshFile(folderPart(path), "replace", text, 0600, false);
    return temporary && replaceExisting(*temporary, path);
}

// The handles in use, from one look at the folder, in ascending order. A
// busy server holds hundreds of boxes, and finding the lowest free number by
// trying each with O_EXCL would cost a system call per box.
std::vector<int> handlesInUse(const std::string& folder)
{
    std::vector<int> used;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return used;
    while (const dirent* entry = ::readdir(dir.get())) {
        // Only a handle's own spelling counts: digits, the first not 0.
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9')
            continue;
        long value = 0;
        for (; *name >= '0' && *name <= '9' && value <= kMaxHandle; ++name)
            value = value * 10 + (*name - '0');
        if (*name == '\0' && value <= kMaxHandle)
            used.push_back(static_cast<int>(value));
    }
    std::sort(used.begin(), used.end());
    return used;
}

// Which mailbox folder a claim is for: the folder's identity, since one
// folder may be named by several paths.
struct FolderKey {
    dev_t device = 0;
    ino_t inode = 0;
};

std::optional<FolderKey> folderKey(const std::string& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return std::nullopt;
    return FolderKey{info.st_dev, info.st_ino};
}

// The owner's claim on a number: an abstract socket bound to a name made of
// the folder and the number. Only one socket can hold a name, and the kernel
// frees it when its last descriptor closes, which a killed owner's end does
// as well; nothing is left on disk either way. Invalid when someone holds the
// number (errno EADDRINUSE) or no socket can be had.
UniqueFd claimNumber(const FolderKey& key, int handle)
{
    UniqueFd claim(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!claim.valid())
        return claim;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "nimbra-mailbox/%llx/%llx/%d",
                                     static_cast<unsigned long long>(key.device),
                                     static_cast<unsigned long long>(key.inode), handle);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (::bind(claim.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0)
        claim.reset();
    return claim;
}

// A checked folder, so a box is never read from or written into a folder
// that someone else controls.
std::optional<std::string> checkedBoxPath(int handle)
{
    std::error_code ec;
    if (handle <= 0 || mailboxFolder(ec).empty())
        return std::nullopt;
    return mailboxPath(handle);
}

}  // namespace

std::string mailboxFolderPath()
{
    return folderChain().folder;
}

std::string mailboxFolder(std::error_code& ec)
{
    ec.clear();
    const FolderChain chain = folderChain();
    if (!chain.ownParent.empty() && !ensurePrivateFolder(chain.ownParent, ec))
        return {};
    if (!ensurePrivateFolder(chain.folder, ec))
        return {};
    return chain.folder;
}

std::string mailboxPath(int handle)
{
    return mailboxFolderPath() + std::to_string(handle);
}

std::optional<Mailbox> Mailbox::create(std::string_view initialText, std::error_code& ec)
{
    const std::string folder = mailboxFolder(ec);
    if (folder.empty())
        return std::nullopt;
    const auto key = folderKey(folder);
    if (!key) {
        ec = lastError();
        return std::nullopt;
    }
    const std::vector<int> used = handlesInUse(folder);
    auto seen = used.begin();
    for (int handle = 1; handle <= kMaxHandle; ++handle) {
        // Numbers in use when the folder was listed are passed over; one
        // taken since then is found by its claim or by O_EXCL.
        while (seen != used.end() && *seen < handle)
            ++seen;
        if (seen != used.end() && *seen == handle)
            continue;
        UniqueFd claim = claimNumber(*key, handle);
        if (!claim.valid() && errno == EADDRINUSE)
            continue;
        if (!claim.valid()) {
            ec = lastError();
            return std::nullopt;
        }
        std::string path = folder + std::to_string(handle);
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.valid() && errno == EEXIST)
            continue;
        if (!fd.valid()) {
            ec = lastError();
            return std::nullopt;
        }
        const bool written = writeAllBytes(fd.get(), initialText);
        const std::error_code writeError = lastError();
        if (!fd.close() || !written) {
            ec = written ? lastError() : writeError;
            ::unlink(path.c_str());
            return std::nullopt;
        }
        return Mailbox(handle, std::move(path), std::move(claim));
    }
    ec = std::make_error_code(std::errc::too_many_files_open);
    return std::nullopt;
}

Mailbox::Mailbox(Mailbox&& other) noexcept
    : m_handle(std::exchange(other.m_handle, 0)), m_path(std::move(other.m_path)), m_claim(std::move(other.m_claim))
{
}

Mailbox& Mailbox::operator=(Mailbox&& other) noexcept
{
    if (this != &other) {
        release();
        m_handle = std::exchange(other.m_handle, 0);
        m_path = std::move(other.m_path);
        m_claim = std::move(other.m_claim);
    }
    return *this;
}

Mailbox::~Mailbox()
{
    release();
}

// The box goes before the claim, so that whoever finds the number free
// finds no box of it either.
void Mailbox::release()
{
    if (m_handle > 0)
        ::unlink(m_path.c_str());
    m_handle = 0;
    m_claim.reset();
}

std::string Mailbox::read() const
{
    if (m_handle <= 0)
        return {};
    return readFileText(m_path, O_NOFOLLOW).value_or(std::string());
}

bool Mailbox::write(std::string_view text)
{
    return m_handle > 0 && writePath(m_path, text);
}

std::optional<std::string> readMailbox(int handle)
{
    const auto path = checkedBoxPath(handle);
    return path ? readFileText(*path, O_NOFOLLOW) : std::nullopt;
}

bool writeMailbox(int handle, std::string_view text)
{
    const auto path = checkedBoxPath(handle);
    return path && writePath(*path, text);
}

int reclaimAbandonedMailboxes()
{
    std::error_code ec;
    const std::string folder = mailboxFolder(ec);
    const auto key = folder.empty() ? std::nullopt : folderKey(folder);
    if (!key)
        return 0;
    int reclaimed = 0;
    for (const int handle : handlesInUse(folder)) {
        // Holding the claim while the box goes keeps a new owner from taking
        // the number in between.
        const UniqueFd claim = claimNumber(*key, handle);
        if (claim.valid() && ::unlink((folder + std::to_string(handle)).c_str()) == 0)
            ++reclaimed;
    }
    return reclaimed;
}

}  // namespace platform
