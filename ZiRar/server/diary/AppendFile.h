#pragma once
// A text file kept open for appending, so each addition costs one write. The
// file is made (folders included) when first needed, and made again when it
// was moved, deleted or its folder went away meanwhile: an inotify watch on
// the file and its folder reports that, and it is checked, without waiting,
// before every write. Not thread-safe: its owner serialises the calls.
#include <string>
#include <string_view>

#include "UniqueFd.h"

namespace nimbra {

class AppendFile {
public:
    // Appends bytes with one write to the file at path (a different path than
    // last time opens that one). False with *error naming the cause when the
    // folder or file cannot be made or written.
    bool append(const std::string& path, std::string_view bytes, std::string* error);

private:
    bool stillInPlace();
    bool open(const std::string& path, std::string* error);
    void close();

    platform::UniqueFd m_fd;
    platform::UniqueFd m_watch;  // inotify; none when it could not be set, and then every write opens afresh
    std::string m_path;
};

}  // namespace nimbra
