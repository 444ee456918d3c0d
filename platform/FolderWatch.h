#pragma once
// An inotify watch on folders, so a waiter wakes when a file there is written,
// renamed into place or created, never on a polling interval. The descriptor
// can be polled directly or handed to an event loop.
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

class FolderWatch {
public:
    FolderWatch();  // non-blocking inotify descriptor; valid() false on failure
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // Reports files created, closed after writing or moved into folder.
    bool add(const std::string& folder, std::error_code& ec);
    // Reads every pending event and calls onName(folder, fileName) for each;
    // returns how many were read (0 when none was pending).
    int drain(const std::function<void(std::string_view folder, std::string_view name)>& onName);
    // Blocks up to timeoutMs (-1: no limit) until an event is pending.
    bool waitReadable(int timeoutMs);

private:
    int m_fd = -1;
    struct Watch {
        int wd;
        std::string folder;
    };
    std::vector<Watch> m_watches;
};

}  // namespace platform
