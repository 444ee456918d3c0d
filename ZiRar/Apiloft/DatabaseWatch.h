#pragma once
// Notices when any process changes an SQLite database: an inotify watch on the
// database's folder, served by a small thread of its own, reports writes to the
// database file and its write-ahead log. onChange runs on that thread, once
// per batch of events; it must be quick and thread-safe. The watch stops (and
// the thread ends) when the object goes away.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "UniqueFd.h"

namespace Apiloft {

class DatabaseWatch {
public:
    DatabaseWatch(const std::string& databasePath, std::function<void()> onChange);
    ~DatabaseWatch();
    DatabaseWatch(const DatabaseWatch&) = delete;
    DatabaseWatch& operator=(const DatabaseWatch&) = delete;

    // False when no watch could be set up (inotify limits reached, say); then
    // changes by other processes go unnoticed.
    bool active() const { return m_thread.joinable(); }
    // Whether a change may have happened that onChange has not finished
    // reporting: an event waits in the kernel's queue, or the thread is
    // handling one. A write queues its event before the data it wrote can
    // be read (SQLite appends a commit to the log before publishing it), so
    // when this says no, every commit that a reader could see now has been
    // reported. One ioctl; callable from any thread.
    bool changesPending() const;
    // Why the watch is not active.
    const std::string& failure() const { return m_failure; }

private:
    void run();
    bool drainEvents();
    bool concernsDatabase(uint32_t mask, std::string_view name) const;

    std::string m_databaseName;
    std::string m_walName;
    std::function<void()> m_onChange;
    platform::UniqueFd m_inotify;
    platform::UniqueFd m_stop;
    std::string m_failure;
    std::atomic<bool> m_handling{false};  // between taking events from the queue and reporting them
    std::thread m_thread;
};

}  // namespace Apiloft
