#pragma once
// What a waiting Gatehand wakes on: its own close mailbox being written or
// replaced, and a file named like its close marker appearing. Many drivers
// run at once and every exchange writes into the same two folders, so a
// watch on whole folders would wake every driver for every file of every
// exchange. Here the mailbox is watched as a file, and the marker's folder
// only for files that appear there, and wait() sleeps through anything that
// is not this run's. Never a polling interval; without inotify (the user's
// limits reached) valid() is false and the caller falls back to one.
#include <string>

#include "UniqueFd.h"

namespace Gatehand {

class CloseWatch {
public:
    CloseWatch(const std::string& closeMailbox, const std::string& closeMarker);

    bool valid() const { return m_fd.valid(); }
    // Blocks until something happened to the mailbox or a file with the
    // marker's name appeared (or events were lost); the caller then looks.
    void wait();

private:
    bool watchMailbox();
    bool concernsThisRun(const char* events, long length);

    std::string m_mailbox;
    std::string m_markerName;
    platform::UniqueFd m_fd;
    int m_mailboxWatch = -1;
    int m_folderWatch = -1;
};

}  // namespace Gatehand
