#pragma once
// An inotify watch on folders, so a waiter wakes when a file there is written,
// renamed into place or created, never on a polling interval. The descriptor
// is non-blocking; it can be polled directly or handed to an event loop (an
// Asio descriptor object closes what it holds, so give it a duplicateFd()).
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "UniqueFd.h"

namespace platform {

class FolderWatch {
public:
    FolderWatch();  // non-blocking inotify descriptor; valid() false on failure
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    // Reports files created, closed after writing or moved into folder.
    // Adding a folder twice is harmless.
    bool add(const std::string& folder, std::error_code& ec);
    // Reads every pending event and calls onName(folder, fileName) for each;
    // returns how many were reported (0 when none was pending). When the
    // kernel's queue overflowed, events were lost: onName is then called once
    // per watched folder with an empty name, meaning "look at everything".
    int drain(const std::function<void(std::string_view folder, std::string_view name)>& onName);
    // Blocks up to timeoutMs (-1: no limit) until an event is pending.
    bool waitReadable(int timeoutMs);

private:
    const std::string* watchedFolder(int wd) const;
    void forget(int wd);

    UniqueFd m_fd;
    struct Watch {
        int wd;
        std::string folder;
    };
    std::vector<Watch> m_watches;
};

}  // namespace platform
