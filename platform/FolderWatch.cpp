/*
 * Wraps one non-blocking inotify descriptor and a list that pairs each watch descriptor with the
 * folder path it was added under. add registers a folder and records its pair once. waitReadable
 * polls until events are pending. drain reads them in batches and maps each event's watch
 * descriptor back to a folder path for the callback. IN_IGNORED events drop a pair, so the list
 * follows the folders the kernel still watches.
 */
#include "FolderWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

namespace platform {

namespace {

// Closing after reading is left out: readers of a mailbox would wake its
// own waiter for nothing.
constexpr uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR;

}  // namespace

FolderWatch::FolderWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

bool FolderWatch::add(const std::string& folder, std::error_code& ec)
{
    ec.clear();
    // A failed inotify_init1 in the constructor leaves no descriptor, so every later call reports
    // that failure.
    if (!m_fd.valid()) {
        ec = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    const int wd = ::inotify_add_watch(m_fd.get(), folder.c_str(), kWatchedEvents);
    if (wd < 0) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    // The kernel gives the same descriptor for the same folder.
    if (!watchedFolder(wd))
        m_watches.push_back({wd, folder});
    return true;
}

int FolderWatch::drain(const std::function<void(std::string_view folder, std::string_view name)>& onName)
{
    if (!m_fd.valid())
        return 0;
    int reported = 0;
    // Room for sixteen events with the longest possible names. The alignment lets the bytes be
    // read in place as inotify_event headers.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t got = ::read(m_fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // A return of 0, EAGAIN or any other read error ends the drain with the count so far.
        if (got <= 0)
            return reported;  // EAGAIN: nothing more pending
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // len counts the name and its NUL padding, so this lands exactly on the next event's
            // header.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // The copy is taken because onName may call add, and a push_back could reallocate
                // the vector mid-loop.
                const auto watches = m_watches;  // onName may add folders
                for (const Watch& watch : watches)
                    onName(watch.folder, {});
                ++reported;
            } else if (event->mask & IN_IGNORED) {
                forget(event->wd);  // the folder is gone
            } else if (const std::string* folder = watchedFolder(event->wd)) {
                // A copy, because the pointer points into m_watches, which a callback that adds
                // folders may move.
                const std::string copy = *folder;
                // The name is NUL-padded up to len, so strnlen trims it. len is 0 for events about
                // the folder itself, and then the name is empty.
                onName(copy, event->len ? std::string_view(event->name, ::strnlen(event->name, event->len))
                                        : std::string_view());
                ++reported;
            }
        }
    }
}

bool FolderWatch::waitReadable(int timeoutMs)
{
    if (!m_fd.valid())
        return false;
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so retries after EINTR shrink the wait instead of restarting it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Clamped at 0 once the deadline has passed, so poll returns at once instead of
            // getting a negative, unlimited wait.
            wait = static_cast<int>(std::max<long long>(0, left.count()));
        }
        pollfd entry{m_fd.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        // False on timeout and on any poll error other than EINTR.
        return ready > 0 && (entry.revents & POLLIN);
    }
}

const std::string* FolderWatch::watchedFolder(int wd) const
{
    for (const Watch& watch : m_watches) {
        if (watch.wd == wd)
            return &watch.folder;
    }
    return nullptr;
}

void FolderWatch::forget(int wd)
{
    std::erase_if(m_watches, [wd](const Watch& watch) { return watch.wd == wd; });
}

}  // namespace platform
