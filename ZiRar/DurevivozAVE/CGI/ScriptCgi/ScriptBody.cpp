/*
 * Holds a script's body in memory until it would pass kInMemoryBytes, then moves all of it into a
 * spool file and appends there. append decides where bytes go, spill makes that move once, and
 * anonymousFile makes the file.
 */
#include "ScriptBody.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "Diagnostics.h"
#include "FileText.h"

namespace ScriptCgi {

namespace {

// A file without a name; where the file system cannot make one, a named one
// removed at once has the same effect.
platform::UniqueFd anonymousFile(const std::string& folder)
{
    platform::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // Only the two errors that mean this folder cannot make an O_TMPFILE file lead to the named
    // fallback; any other failure is returned as the invalid descriptor.
    if (fd.valid() || (errno != EOPNOTSUPP && errno != EISDIR))
        return fd;
    std::string name = folder + ".spool-XXXXXX";
    fd.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.valid())
        ::unlink(name.c_str());
    return fd;
}

}  // namespace

bool ScriptBody::append(std::string_view bytes, std::string& failure)
{
    m_size += bytes.size();
    // Example: with 10 KiB held, 8 KiB more makes 18 KiB, past the 16 KiB limit, so the 10 KiB go
    // to the spool first and the 8 KiB follow them.
    if (!m_spool.valid() && m_bytes.size() + bytes.size() <= kInMemoryBytes) {
        m_bytes.append(bytes);
        return true;
    }
    if (!m_spool.valid() && !spill(failure))
        return false;
    if (platform::writeAllBytes(m_spool.get(), bytes))
        return true;
    failure = "writing its answer to a spool file in \"" + m_spoolFolder + "\" failed (" +
              platform::systemReason(errno) + ")";
    return false;
}

bool ScriptBody::spill(std::string& failure)
{
    m_spool = anonymousFile(m_spoolFolder);
    if (!m_spool.valid() || !platform::writeAllBytes(m_spool.get(), m_bytes)) {
        failure = "keeping its answer in a spool file in \"" + m_spoolFolder + "\" failed (" +
                  platform::systemReason(errno) + ")";
        // Dropping the spool keeps spooled() false, so the bytes still held in memory remain the
        // body.
        m_spool.reset();
        return false;
    }
    m_bytes.clear();
    m_bytes.shrink_to_fit();
    return true;
}

}  // namespace ScriptCgi
