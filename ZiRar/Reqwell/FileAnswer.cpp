/*
 * Builds the answer for a request that names a file on disk: its status, head and body, or a
 * failure text when the file cannot be opened or read. answerFile hands the request to a
 * FileAnswerer. It tries the thread's small-file cache, then, for a site's file, the thread's
 * cache of open descriptors, and otherwise opens the path itself. Each route ends in answerFound,
 * which evaluates conditions, names a charset where asked, resolves a GET's range, and puts the
 * body in memory or leaves it as a descriptor with an offset. Small files read whole are offered
 * to the small-file cache, and larger site files keep their descriptor.
 */
#include "FileAnswer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "CodePage.h"
#include "Diagnostics.h"
#include "FileText.h"
#include "OpenFileCache.h"
#include "SmallFileCache.h"
#include "UniqueFd.h"

namespace Reqwell {

namespace {

enum class OpenResult { Found, Missing, Failed };

int openForReading(const std::string& path)
{
    // O_NONBLOCK keeps the open of a FIFO from blocking. Such a path is then answered as missing,
    // because it is no regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // Only running out of this process's descriptors is worth a retry; a success or any other
    // error returns directly.
    if (fd >= 0 || errno != EMFILE)
        return fd;
    // The descriptors this thread keeps for the next request give way to this one.
    OpenFileCache::forThisThread().clear();
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

OpenResult openRegularFile(const std::string& path, platform::UniqueFd& file, struct stat& info, int& error)
{
    file.reset(openForReading(path));
    if (!file.valid()) {
        error = errno;
        // These errors mean the path leads to no file and are answered 404; others, such as
        // EACCES, become a failure answered 500.
        const bool missing = error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
        return missing ? OpenResult::Missing : OpenResult::Failed;
    }
    if (::fstat(file.get(), &info) != 0) {
        error = errno;
        return OpenResult::Failed;
    }
    // A directory or any other non-regular file is answered as missing as well.
    return S_ISREG(info.st_mode) ? OpenResult::Found : OpenResult::Missing;
}

bool readRange(int fd, uint64_t offset, uint64_t length, std::string& bytes, int& error)
{
    // The buffer is sized to the range before reading, and readAllAt must fill it exactly; a short
    // count is reported as EIO.
    bytes.resize(length);
    const ssize_t got = platform::readAllAt(fd, bytes.data(), length, static_cast<off_t>(offset));
    if (got == static_cast<ssize_t>(length))
        return true;
    error = got < 0 ? errno : EIO;  // short: the file shrank under us
    return false;
}

// A type that the store or a driver gave may not break the head's lines;
// none at all is answered as text/html.
std::string headSafe(std::string type)
{
    // Cuts the type at its first control character, so "text/plain\r\nX: y" becomes "text/plain".
    for (std::size_t i = 0; i < type.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(type[i]);
        if (c < 0x20 || c == 0x7F) {
            type.resize(i);
            break;
        }
    }
    if (type.empty())
        type = "text/html";
    return type;
}

// How much of a file's start tells its character set.
constexpr std::size_t kCharsetProbeBytes = 1024;

bool isTextWithoutCharset(std::string_view type)
{
    // True for "text/plain" but not for "text/" alone. Also false when a charset parameter is
    // already there, in any letter case.
    return type.size() > 5 && platform::equalsIgnoreCase(type.substr(0, 5), "text/")
           && platform::findIgnoreCase(type, "charset=") == std::string::npos;
}

// A found file as far as its answer needs it: in memory when it is small,
// else its open descriptor.
struct FoundFile {
    uint64_t size = 0;
    // Views into the cached entry or into the caller's local copy; they are valid only for the
    // answerFound call they are built for.
    std::string_view lastModified;
    std::time_t modified = 0;
    std::string_view entityTag;
    const std::string* bytes = nullptr;    // the whole file
    std::optional<bool> startsAsUtf8;      // known already for a whole file
    SharedFd open = nullptr;               // when bytes is null
};

// Holds references to the path, the request, the answer and the failure text for one answer.
// answer() is its entry point and writes into them.
class FileAnswerer {
public:
    FileAnswerer(const std::string& path, FileRequest& request, Answer& answer, std::string& failure)
        : m_path(path), m_request(request), m_answer(answer), m_failure(failure)
    {
    }

    bool answer();

private:
    bool headOnly() const { return m_request.method == "HEAD"; }
    // A charset is named only when the request asks for one and the type is text that names none.
    bool namesCharset() const { return m_request.namesCharset && isTextWithoutCharset(m_request.contentType); }
    // A site's file: its conditions are evaluated, and a larger one's
    // descriptor is kept for the next request.
    bool ofSite() const { return m_request.conditions != nullptr; }
    const OpenFileCache::File* keptOpen(struct stat& info);
    bool answerOpened(platform::UniqueFd file, const struct stat& info);
    bool answerFound(const FoundFile& found);
    void nameCharset(const FoundFile& found);
    bool readFailed(int error);

    const std::string& m_path;
    FileRequest& m_request;
    Answer& m_answer;
    std::string& m_failure;
};

bool FileAnswerer::answer()
{
    // The type is made head-safe first, so the charset and the head built later start from a clean
    // value.
    m_request.contentType = headSafe(std::move(m_request.contentType));
    SmallFileCache& cache = SmallFileCache::forThisThread();
    // First route: a small file this thread already holds in memory, together with its UTF-8 probe
    // result when known.
    if (const SmallFileCache::File* kept = cache.find(m_path, m_request.fresh))
        return answerFound({kept->bytes.size(), kept->lastModified, kept->modified, kept->entityTag, &kept->bytes,
                            kept->startsAsUtf8});
    struct stat info {};
    // Second route, for a site's file only: a descriptor kept from an earlier request, with info
    // filled in by keptOpen.
    if (const OpenFileCache::File* open = keptOpen(info))
        return answerFound({static_cast<uint64_t>(info.st_size), open->lastModified, info.st_mtime, open->entityTag,
                            nullptr, {}, open->descriptor});
    platform::UniqueFd file;
    int error = 0;
    switch (openRegularFile(m_path, file, info, error)) {
    case OpenResult::Missing:
        m_answer.status = Status::NotFound;
        // A missing file gets a 404 head with no body. That still counts as answered, so the
        // result is true.
        m_answer.head = buildHead({.code = statusCode(Status::NotFound), .now = m_request.now});
        return true;
    case OpenResult::Failed:
        m_failure = "opening \"" + m_path + "\" failed (" + platform::systemReason(error) +
                    "); the request is answered 500";
        // false tells the caller to answer 500 with m_failure.
        return false;
    case OpenResult::Found:
        break;
    }
    return answerOpened(std::move(file), info);
}

// info: the path's stat(), this request's own if it has one.
const OpenFileCache::File* FileAnswerer::keptOpen(struct stat& info)
{
    if (!ofSite())
        return nullptr;
    OpenFileCache& cache = OpenFileCache::forThisThread();
    // A stat() the request already carries for this path is reused. Otherwise stat() is called
    // only when the cache holds something under the path, which saves the call on a miss.
    if (m_request.fresh && m_request.fresh->path == m_path)
        info = m_request.fresh->info;
    else if (!cache.holds(m_path))
        return nullptr;
    else if (::stat(m_path.c_str(), &info) != 0)
        info = {};  // no regular file: what is kept under the path goes
    // find may return null, and then answer() opens the path itself.
    return cache.find(m_path, info, m_request.now);
}

bool FileAnswerer::answerOpened(platform::UniqueFd file, const struct stat& info)
{
    int error = 0;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    // A HEAD skips reading, since it needs only the size and dates; even a small file then takes
    // the descriptor route.
    if (size <= kInMemoryBodyBytes && !headOnly()) {
        // Read whole, it answers any range of it, now and (kept) next time.
        SmallFileCache::File whole{std::string(), httpDate(info.st_mtime), info.st_mtime, entityTag(info), std::nullopt};
        // A read error or a file that shrank ends in a failure before anything is offered to the
        // cache.
        if (!readRange(file.get(), 0, size, whole.bytes, error))
            return readFailed(error);
        if (namesCharset())
            whole.startsAsUtf8 = platform::startsAsUtf8(std::string_view(whole.bytes).substr(0, kCharsetProbeBytes));
        // The cache decides whether to keep the copy; the answer below uses the local whole either
        // way.
        SmallFileCache::forThisThread().offer(m_path, info, whole, m_request.now);
        return answerFound({size, whole.lastModified, whole.modified, whole.entityTag, &whole.bytes,
                            whole.startsAsUtf8});
    }
    // The descriptor is shared so the body can send from it after this call, and the cache can
    // keep it as well.
    OpenFileCache::File open{std::make_shared<const platform::UniqueFd>(std::move(file)), httpDate(info.st_mtime),
                             entityTag(info)};
    const bool found = answerFound({size, open.lastModified, info.st_mtime, open.entityTag, nullptr, {}, open.descriptor});
    // Kept only after a successful answer, and only for a site's file too large for memory; a HEAD
    // of a small file keeps no descriptor.
    if (found && ofSite() && size > kInMemoryBodyBytes)
        OpenFileCache::forThisThread().keep(m_path, info, std::move(open), m_request.now);
    return found;
}

void FileAnswerer::nameCharset(const FoundFile& found)
{
    if (!namesCharset())
        return;
    bool utf8 = false;
    // The result comes, in this order, from what the cache recorded, from the bytes in memory, or
    // from the first 1024 bytes read at offset 0.
    if (found.startsAsUtf8) {
        utf8 = *found.startsAsUtf8;
    } else if (found.bytes) {
        utf8 = platform::startsAsUtf8(std::string_view(*found.bytes).substr(0, kCharsetProbeBytes));
    } else {
        std::string start(static_cast<std::size_t>(std::min<uint64_t>(found.size, kCharsetProbeBytes)), '\0');
        const ssize_t got = platform::readAllAt(found.open->get(), start.data(), start.size(), 0);
        // A failed read (-1) leaves an empty start, which is probed as it stands.
        start.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        utf8 = platform::startsAsUtf8(start);
    }
    m_request.contentType += "; charset=";
    m_request.contentType += utf8 ? "utf-8" : platform::codePageName(platform::systemCodePage());
}

bool FileAnswerer::answerFound(const FoundFile& found)
{
    // A range on any other method, HEAD included, is dropped here.
    ByteRange asked = m_request.method == "GET" ? m_request.range : ByteRange{};
    if (m_request.conditions) {
        // The conditions see whether a range was asked, plus the tag and the modification time.
        // NotModified answers 304 with no body, and WholeFile drops the range.
        switch (evaluate(*m_request.conditions, m_request.method, asked.present(), found.entityTag, found.modified)) {
        case Precondition::NotModified:
            m_answer.status = Status::NotModified;
            m_answer.head = buildHead({.code = statusCode(Status::NotModified), .lastModified = found.lastModified,
                                       .entityTag = found.entityTag, .now = m_request.now});
            return true;
        case Precondition::WholeFile:
            asked = ByteRange{};
            break;
        case Precondition::AsAsked:
            break;
        }
    }
    nameCharset(found);
    // byteCount starts as the full size, which is what a HEAD answer reports; a body answer
    // overwrites it with the range's length.
    HeadValues head{.contentType = m_request.contentType, .byteCount = found.size,
                    .lastModified = found.lastModified, .now = m_request.now};
    // The entity tag goes into the head only for a site's file, whose conditions are evaluated.
    if (m_request.conditions)
        head.entityTag = found.entityTag;
    if (headOnly()) {
        m_answer.status = Status::Ok;
        head.code = statusCode(Status::Ok);
        m_answer.head = buildHead(head);
        return true;
    }
    // HTTP defines ranges for GET alone.
    const ResolvedRange range = resolveRange(asked, found.size);
    ResponseBody& body = m_answer.body;
    body.length = range.length;
    // Three body forms: a slice of bytes already in memory, a read of a range small enough to
    // hold, or the shared descriptor with an offset for a larger range sent later.
    if (found.bytes) {
        body.bytes.assign(*found.bytes, static_cast<std::size_t>(range.offset), static_cast<std::size_t>(range.length));
    } else if (range.length <= kInMemoryBodyBytes) {
        int error = 0;
        if (!readRange(found.open->get(), range.offset, range.length, body.bytes, error))
            return readFailed(error);
    } else {
        body.file = found.open;
        body.offset = range.offset;
    }
    m_answer.hasBody = true;
    // A range clamped to the whole file, such as "bytes=-5000" on 1000 bytes, still counts as
    // partial here.
    m_answer.status = range.partial ? Status::PartialContent : Status::Ok;
    head.code = statusCode(m_answer.status);
    head.byteCount = range.length;
    // Set on every body answer; for the whole file they are 0 and the file's size.
    head.rangeFirst = range.offset;
    head.rangeTotal = found.size;
    m_answer.head = buildHead(head);
    return true;
}

bool FileAnswerer::readFailed(int error)
{
    m_failure = "reading \"" + m_path + "\" failed (" + platform::systemReason(error) + "); the request is answered 500";
    return false;
}

}  // namespace

// request is taken by value, so the type and charset changes made while answering stay with this
// copy.
bool answerFile(const std::string& path, FileRequest request, Answer& answer, std::string& failure)
{
    return FileAnswerer(path, request, answer, failure).answer();
}

std::string answerCode(const Answer& answer)
{
    // A status set by a script wins over the answer's own status; zero means none was set.
    return answer.scriptStatus != 0 ? std::to_string(answer.scriptStatus) : std::string(statusCode(answer.status));
}

}  // namespace Reqwell
