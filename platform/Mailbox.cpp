#include "Mailbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    const std::vector<int> used = handlesInUse(folder);
    auto seen = used.begin();
    for (int handle = 1; handle <= kMaxHandle; ++handle) {
        // Numbers in use when the folder was listed are passed over; one
        // taken since then is found by O_EXCL.
        while (seen != used.end() && *seen < handle)
            ++seen;
        if (seen != used.end() && *seen == handle)
            continue;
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
        return Mailbox(handle, std::move(path));
    }
    ec = std::make_error_code(std::errc::too_many_files_open);
    return std::nullopt;
}

Mailbox::Mailbox(Mailbox&& other) noexcept
    : m_handle(std::exchange(other.m_handle, 0)), m_path(std::move(other.m_path))
{
}

Mailbox& Mailbox::operator=(Mailbox&& other) noexcept
{
    if (this != &other) {
        release();
        m_handle = std::exchange(other.m_handle, 0);
        m_path = std::move(other.m_path);
    }
    return *this;
}

Mailbox::~Mailbox()
{
    release();
}

void Mailbox::release()
{
    if (m_handle > 0)
        ::unlink(m_path.c_str());
    m_handle = 0;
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

}  // namespace platform
