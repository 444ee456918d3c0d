#include "DatabaseWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "Diagnostics.h"
#include "Paths.h"

namespace Apiloft {

namespace {

// Data reach the database through its log (written on every commit) and the
// database file itself (checkpoints, or a file put in its place). The shared
// memory index is left out: it changes through a mapping, and readers touch it
// too, which would drop caches on every read.
constexpr uint32_t kWatchedEvents = IN_MODIFY | IN_CREATE | IN_MOVED_TO;

}  // namespace

DatabaseWatch::DatabaseWatch(const std::string& databasePath, std::function<void()> onChange)
    : m_onChange(std::move(onChange))
{
    const std::string folder = platform::parentFolder(databasePath);
    m_databaseName = databasePath.substr(platform::folderPart(databasePath).size());
    m_walName = m_databaseName + "-wal";

    m_inotify.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    m_stop.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!m_inotify.valid() || !m_stop.valid() ||
        inotify_add_watch(m_inotify.get(), folder.c_str(), kWatchedEvents) < 0) {
        m_failure = "cannot watch " + folder + " for changes: " + platform::systemReason(errno);
        return;
    }
    m_thread = std::thread([this] { run(); });
}

DatabaseWatch::~DatabaseWatch()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        // The thread polls this descriptor; a failed write could only mean a
        // full counter, which still wakes it.
        [[maybe_unused]] ssize_t written = ::write(m_stop.get(), &one, sizeof one);
        m_thread.join();
    }
}

void DatabaseWatch::run()
{
    pollfd fds[2] = {{m_inotify.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            // Without a working watch nobody would ever learn of a change, so
            // report one for safety before giving up.
            m_onChange();
            return;
        }
        if (fds[1].revents)
            return;
        if (fds[0].revents) {
            // Set before the events leave the queue and cleared only once
            // they are reported, so changesPending() never misses them.
            m_handling.store(true);
            if (drainEvents())
                m_onChange();
            m_handling.store(false);
        }
    }
}

bool DatabaseWatch::changesPending() const
{
    // The queue first: an event it no longer holds was taken by the thread,
    // which set m_handling before taking it.
    int queued = 0;
    if (::ioctl(m_inotify.get(), FIONREAD, &queued) != 0 || queued > 0)
        return true;
    return m_handling.load();
}

// Reads every pending event; true when one of them concerns the database.
bool DatabaseWatch::drainEvents()
{
    alignas(inotify_event) char buffer[8192];
    bool changed = false;
    for (;;) {
        const ssize_t length = ::read(m_inotify.get(), buffer, sizeof buffer);
        if (length <= 0)
            return changed;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            const std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
            changed = changed || concernsDatabase(event->mask, name);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

bool DatabaseWatch::concernsDatabase(uint32_t mask, std::string_view name) const
{
    // Lost events may have held a change.
    if (mask & IN_Q_OVERFLOW)
        return true;
    if (name == m_databaseName)
        return true;
    // A new, empty log holds no change; writes to it do.
    return name == m_walName && (mask & IN_MODIFY);
}

}  // namespace Apiloft
