/*
 * Keeps a growing byte sequence in an unlinked temporary file behind one buffer of kBufferBytes.
 * append fills the buffer and writes it out through flush, and rewind flushes the remainder and
 * resets the read offset. read then fetches successive slices by offset, bounded by m_size, which
 * counts every appended byte.
 */
#include "SpillFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "FileText.h"

namespace nimbra::sharing {

bool SpillFile::open(const std::string& folder)
{
    m_fd.reset(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!m_fd.valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = folder + (folder.ends_with('/') ? "" : "/") + "spill-XXXXXX";
        m_fd.reset(::mkostemp(name.data(), O_CLOEXEC));
        if (m_fd.valid())
            ::unlink(name.c_str());
    }
    m_buffer.reserve(kBufferBytes);
    return m_fd.valid();
}

bool SpillFile::flush()
{
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        const ssize_t n = ::write(m_fd.get(), m_buffer.data() + done, m_buffer.size() - done);
        // An interrupted write is retried; a write of 0 bytes is reported as ENOSPC so that errno
        // is set.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    m_buffer.clear();
    return true;
}

bool SpillFile::append(std::string_view bytes)
{
    m_size += bytes.size();
    if (m_buffer.size() + bytes.size() > kBufferBytes && !flush())
        return false;
    // A piece larger than the buffer goes out at once: 100 KiB is copied in and flushed, while 10
    // KiB arriving on 60 KiB already buffered first flushes the 60.
    if (bytes.size() > kBufferBytes) {
        m_buffer.assign(bytes);
        return flush();
    }
    m_buffer.append(bytes);
    return true;
}

bool SpillFile::rewind()
{
    m_readAt = 0;
    return flush();
}

bool SpillFile::read(std::size_t count, std::string& into)
{
    const uint64_t left = m_size - m_readAt;
    into.resize(static_cast<std::size_t>(std::min<uint64_t>(count, left)));
    if (into.empty())
        return true;
    const ssize_t got = platform::readAllAt(m_fd.get(), into.data(), into.size(), static_cast<off_t>(m_readAt));
    // A short read is reported as EIO so that errno is set.
    if (got != static_cast<ssize_t>(into.size())) {
        if (got >= 0)
            errno = EIO;
        return false;
    }
    m_readAt += into.size();
    return true;
}

}  // namespace nimbra::sharing
