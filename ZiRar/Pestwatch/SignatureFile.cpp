/*
 * Caches one parsed SignatureSet per path behind a process-wide mutex. current() returns the
 * cached set without reading when the file's stat stamp equals the one taken at the last read and
 * that stamp was old enough to trust. Otherwise it rereads the whole file and parses again only
 * when the bytes differ. Problems and read failures go out through platform::report.
 */
#include "SignatureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "Diagnostics.h"
#include "FileIdentity.h"
#include "UniqueFd.h"

namespace Pestwatch {

namespace {

// Coarser than any file system's time stamps that we may meet (FAT has 2 s).
constexpr int64_t kTimeStampTrustNs = 2'000'000'000;

using Stamp = platform::FileIdentity;

struct Entry {
    Stamp stamp;
    bool trusted = false;
    std::optional<std::string> bytes;  // none: the file could not be read
    std::shared_ptr<const SignatureSet> set;
};

int64_t nanoseconds(const timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

bool isTrustworthy(const Stamp& stamp)
{
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    // Both the modification and the status-change time must lie more than 2 s in the past; a file
    // written a moment ago could change again without either time moving.
    return nanoseconds(stamp.modified) < now - kTimeStampTrustNs &&
           nanoseconds(stamp.changed) < now - kTimeStampTrustNs;
}

// Reads the whole file; the stamp is taken from the open file, so it belongs
// to what was read or to something older, never to something newer.
std::optional<std::string> readFile(const std::string& path, Stamp& stamp, int& error)
{
    const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        error = errno;
        return std::nullopt;
    }
    const int fd = file.get();
    struct stat info {};
    std::string bytes;
    // A directory or other non-regular file is refused, with EISDIR when errno holds no reason.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    error = ok ? 0 : errno != 0 ? errno : EISDIR;
    char buffer[65536];
    while (ok) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            error = ok ? 0 : errno;
            break;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    if (!ok)
        return std::nullopt;
    // The stamp is set only on a complete read, so a failed call leaves the caller's stamp as it
    // was.
    stamp = Stamp::of(info);
    return bytes;
}

bool stampNow(const std::string& path, Stamp& stamp)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    stamp = Stamp::of(info);
    return true;
}

void describe(const std::string& path, const SignatureSet& set)
{
    for (const std::string& problem : set.problems())
        platform::report("nimbra", "the signature file \"" + path + "\": " + problem);
}

}  // namespace

std::shared_ptr<const SignatureSet> SignatureFile::current(const std::string& path)
{
    static std::mutex mutex;
    static std::map<std::string, Entry> entries;
    std::lock_guard lock(mutex);
    Entry& entry = entries[path];

    Stamp stamp;
    // An untrusted stamp always falls through to a full read, even when stat shows nothing new.
    if (entry.set && entry.bytes && entry.trusted && stampNow(path, stamp) && stamp == entry.stamp)
        return entry.set;

    int error = 0;
    std::optional<std::string> bytes = readFile(path, stamp, error);
    if (!bytes) {
        // A failure is reported when it comes first or follows a successful read; the reset below
        // clears bytes, so a failure that persists is reported once.
        if (!entry.set || entry.bytes)
            platform::report("nimbra", "the signature file \"" + path + "\" cannot be read: " +
                                           platform::systemReason(error) + "; no content is scanned");
        entry = Entry{{}, false, std::nullopt, std::make_shared<const SignatureSet>()};
        return entry.set;
    }
    // Equal bytes keep the existing set, so its automata are reused and its problems are not
    // reported again.
    if (!entry.set || entry.bytes != bytes) {
        entry.set = std::make_shared<const SignatureSet>(SignatureSet::fromProfileBytes(*bytes));
        entry.bytes = std::move(bytes);
        describe(path, *entry.set);
    }
    entry.stamp = stamp;
    entry.trusted = isTrustworthy(stamp);
    return entry.set;
}

}  // namespace Pestwatch
