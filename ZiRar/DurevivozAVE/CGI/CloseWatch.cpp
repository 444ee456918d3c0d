#include "CloseWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Gatehand {

namespace {

// A mailbox is written in place or replaced by a rename, which takes a link
// from the watched file (IN_ATTRIB) and leaves it to be deleted.
constexpr uint32_t kMailboxEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// The marker's existence is the signal: only appearing files matter.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

}  // namespace

CloseWatch::CloseWatch(const std::string& closeMailbox, const std::string& closeMarker) : m_mailbox(closeMailbox)
{
    const std::size_t slash = closeMarker.rfind('/');
    m_markerName = closeMarker.substr(slash + 1);
    const std::string folder = closeMarker.substr(0, slash + 1);
    m_fd.reset(::inotify_init1(IN_CLOEXEC));
    if (!m_fd.valid())
        return;
    m_folderWatch = ::inotify_add_watch(m_fd.get(), folder.c_str(), kFolderEvents);
    if (m_folderWatch < 0 || !watchMailbox())
        m_fd.reset();
}

// Follows the name to the file that is the mailbox now.
bool CloseWatch::watchMailbox()
{
    m_mailboxWatch = ::inotify_add_watch(m_fd.get(), m_mailbox.c_str(), kMailboxEvents);
    return m_mailboxWatch >= 0;
}

bool CloseWatch::concernsThisRun(const char* events, long length)
{
    bool concerns = false;
    for (long offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + offset);
        if (event->mask & IN_Q_OVERFLOW)
            concerns = true;  // lost events may have held the signal
        else if (event->wd == m_mailboxWatch)
            concerns = true;
        else if (event->wd == m_folderWatch && event->len > 0 && m_markerName == event->name)
            concerns = true;
        offset += static_cast<long>(sizeof(inotify_event) + event->len);
    }
    return concerns;
}

void CloseWatch::wait()
{
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t length = ::read(m_fd.get(), events, sizeof events);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0) {
            // A watch that fails once would fail again: the caller falls back.
            m_fd.reset();
            return;
        }
        if (concernsThisRun(events, length))
            break;
    }
    // A replaced mailbox is another file now: watch that one before the
    // caller reads it, so that no later change goes unseen.
    watchMailbox();
}

}  // namespace Gatehand
