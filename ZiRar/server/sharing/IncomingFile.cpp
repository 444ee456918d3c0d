/*
 * Makes each upload's file in an open folder and later gives it a name there, so the bytes only
 * appear under a name once they are all written. create first asks for an unnamed O_TMPFILE file;
 * where that is unsupported, or the process-wide flag is off, it makes a hidden, randomly named
 * file instead. write appends bytes and counts them. keep then links or renames the file to the
 * wanted name, or to the first free numbered one, and the destructor removes any hidden file that
 * was not kept. The folder helpers walk names one at a time from an open descriptor and turn errno
 * into a DiskFault.
 */
#include "IncomingFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "UploadName.h"

namespace nimbra::sharing {

namespace {

// keep tries the plain name and then numbers 1 to 9999, so at most 10000 attempts.
constexpr unsigned kMaxNumber = 9999;
// Read by create on any thread; false forces the hidden-name route.
std::atomic<bool> g_unnamedFiles{true};

// A full quota counts as lack of space just as a full disk does.
bool isLackOfSpace(int error) { return error == ENOSPC || error == EDQUOT; }

// name stays empty when the failure belongs to no single step of a path.
DiskFault faultOf(int error, std::string name = {})
{
    return {isLackOfSpace(error) ? DiskFault::Kind::NoSpace : DiskFault::Kind::Failed, error, std::move(name)};
}

// What stands at name below parent, when it could not be opened as a folder.
DiskFault inTheWay(int parent, const std::string& name, int error)
{
    // ELOOP and ENOTDIR come from openBelow's O_NOFOLLOW and O_DIRECTORY. fstatat without
    // following looks at the entry itself, so a link is reported as LinkInWay rather than as
    // whatever it points to. If fstatat fails, the plain errno fault is used.
    struct stat info {};
    if ((error == ELOOP || error == ENOTDIR || error == EEXIST) &&
        ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return {S_ISLNK(info.st_mode) ? DiskFault::Kind::LinkInWay : DiskFault::Kind::FileInWay, error, name};
    return faultOf(error, name);
}

int openBelow(int parent, const std::string& name)
{
    // A symbolic link at name fails with ELOOP instead of being followed, and a file fails with
    // ENOTDIR.
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A name no upload gives by chance: hidden, and this process's.
std::string hiddenName()
{
    // The generator is seeded once per thread, so threads share no generator state. The pid and a
    // 64-bit number make a clash with another process or upload unlikely.
    thread_local std::mt19937_64 random{std::random_device{}()};
    return ".nimbra-upload-" + std::to_string(::getpid()) + "-" + std::to_string(random()) + ".part";
}

// The file system makes no unnamed files in this folder.
bool lacksUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

platform::UniqueFd openFolder(const std::string& path, DiskFault& fault)
{
    // A plain open, so links on the way to the configured path are followed.
    platform::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        fault = faultOf(errno);
    return folder;
}

platform::UniqueFd openSubFolder(int parent, const std::vector<std::string>& names, bool create, DiskFault& fault)
{
    // The parent is duplicated so that replacing current never closes the caller's descriptor.
    // With no names, the result is simply a second descriptor for parent.
    platform::UniqueFd current(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) {
        fault = faultOf(errno);
        return current;
    }
    for (const std::string& name : names) {
        platform::UniqueFd next(openBelow(current.get(), name));
        // A folder is made only when the name is missing. EEXIST is tolerated so that a folder
        // made meanwhile is simply opened. If a link or a file appeared instead, the second
        // openBelow fails and inTheWay classes it.
        if (!next.valid() && errno == ENOENT && create) {
            if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                fault = faultOf(errno, name);
                return {};
            }
            next.reset(openBelow(current.get(), name));
        }
        if (!next.valid()) {
            // errno here comes from the last openBelow, which may be the first one when nothing
            // was created.
            fault = inTheWay(current.get(), name, errno);
            return {};
        }
        // Assigning closes the folder one level up; only the deepest folder stays open.
        current = std::move(next);
    }
    return current;
}

bool makeFolder(int parent, const std::string& name, DiskFault& fault)
{
    if (::mkdirat(parent, name.c_str(), 0777) == 0)
        return true;
    // Any entry already at the name, whether folder, file or link, is reported as FileInWay.
    fault = errno == EEXIST ? DiskFault{DiskFault::Kind::FileInWay, EEXIST, name} : faultOf(errno, name);
    return false;
}

void IncomingFile::setUnnamedFilesForTesting(bool allowed)
{
    g_unnamedFiles = allowed;
}

std::optional<IncomingFile> IncomingFile::create(int folder, DiskFault& fault)
{
    if (g_unnamedFiles) {
        // O_TMPFILE on "." makes a file with no directory entry in this folder; it disappears when
        // its descriptor closes unless it is linked first.
        platform::UniqueFd file(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
        if (file.valid())
            return IncomingFile(folder, std::move(file), {});
        // When unnamed files are unsupported, the code falls through to the hidden-name route.
        if (!lacksUnnamedFiles(errno)) {
            fault = faultOf(errno);
            return std::nullopt;
        }
    }
    std::string name = hiddenName();
    // O_CREAT with O_EXCL fails on any existing entry, so an existing file or a link target is
    // never opened.
    platform::UniqueFd file(
        ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.valid()) {
        fault = faultOf(errno);
        return std::nullopt;
    }
    return IncomingFile(folder, std::move(file), std::move(name));
}

IncomingFile::IncomingFile(int folder, platform::UniqueFd file, std::string hiddenName)
    : m_folder(folder), m_file(std::move(file)), m_hiddenName(std::move(hiddenName))
{
}

// The moved-from object is marked kept and has its name cleared, so its destructor unlinks nothing
// the new object owns.
IncomingFile::IncomingFile(IncomingFile&& other) noexcept
    : m_folder(other.m_folder), m_file(std::move(other.m_file)), m_hiddenName(std::move(other.m_hiddenName)),
      m_size(other.m_size), m_kept(other.m_kept)
{
    other.m_hiddenName.clear();
    other.m_kept = true;
}

IncomingFile::~IncomingFile()
{
    discard();
}

void IncomingFile::discard()
{
    // Only a hidden file needs unlinking; an unnamed file is gone once m_file closes.
    if (!m_kept && !m_hiddenName.empty())
        ::unlinkat(m_folder, m_hiddenName.c_str(), 0);
    m_hiddenName.clear();
    m_file.reset();
}

// The loop repeats partial writes until every byte is out. EINTR is retried, and a zero-byte write
// is treated as ENOSPC so the loop cannot spin. m_size counts only bytes actually written.
bool IncomingFile::write(std::string_view bytes, DiskFault& fault)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_file.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fault = faultOf(n < 0 ? errno : ENOSPC);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        m_size += static_cast<uint64_t>(n);
    }
    return true;
}

// EEXIST when the name is taken; the fault for any other failure.
bool IncomingFile::linkAs(int folder, const std::string& name, DiskFault& fault)
{
    // The /proc entry is a magic link, so AT_SYMLINK_FOLLOW is needed to link the open file itself
    // rather than the link.
    if (m_hiddenName.empty()) {
        // The file's own entry in /proc names it for linkat, which needs no
        // privilege that way (AT_EMPTY_PATH would).
        const std::string self = "/proc/self/fd/" + std::to_string(m_file.get());
        if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
    } else {
        // RENAME_NOREPLACE fails with EEXIST on a taken name. Clearing m_hiddenName stops discard
        // from unlinking the file under its new name.
        if (::renameat2(m_folder, m_hiddenName.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
            m_hiddenName.clear();
            return true;
        }
        // These errors mean the kernel or file system lacks the flag. The link-then-unlink route
        // keeps the same never-replace rule.
        if (errno == EINVAL || errno == ENOSYS) {
            // No RENAME_NOREPLACE here: a hard link fails on a taken name just as well.
            if (::linkat(m_folder, m_hiddenName.c_str(), folder, name.c_str(), 0) == 0) {
                ::unlinkat(m_folder, m_hiddenName.c_str(), 0);
                m_hiddenName.clear();
                return true;
            }
        }
    }
    // errno is from the last failed call. On EEXIST fault is left untouched, so keep moves on to
    // the next number.
    if (errno != EEXIST)
        fault = faultOf(errno, name);
    return false;
}

std::optional<std::string> IncomingFile::keep(int folder, const std::string& name, DiskFault& fault)
{
    // fault must arrive empty, or keep stops after the first taken name. For example, if "a.txt"
    // and numberedName(name, 1) are both taken, the result is numberedName(name, 2).
    for (unsigned number = 0; number <= kMaxNumber; ++number) {
        std::string candidate = number == 0 ? name : numberedName(name, number);
        if (linkAs(folder, candidate, fault)) {
            m_kept = true;
            // m_kept stops discard from unlinking. For an unnamed file, closing is safe now
            // because the link keeps it.
            m_file.reset();
            return candidate;
        }
        if (fault)
            return std::nullopt;
    }
    // This is reached only after all 10000 candidates returned EEXIST.
    fault = {DiskFault::Kind::NamesUsedUp, EEXIST, name};
    return std::nullopt;
}

}  // namespace nimbra::sharing
