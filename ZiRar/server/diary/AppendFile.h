#pragma once
// A text file kept open for appending, so each addition costs one write. The
// file is made (folders included) when first needed, and made again when it
// was moved, deleted or its folder went away meanwhile: an inotify watch on
// the file and its folder reports that, and it is checked, without waiting,
// before every write. It knows the file's size, so its owner can rotate it.
// Not thread-safe: its owner serialises the calls.
#include <cstdint>
#include <string>
#include <string_view>

#include "UniqueFd.h"

namespace nimbra {

class AppendFile {
public:
    // Makes sure the file at path is open and still in place, opening it
    // (folders included) when not; *opened says whether this call opened it
    // (a different path than last time opens that one). False with *error
    // naming the cause when the folder or file cannot be made.
    bool prepare(const std::string& path, bool* opened, std::string* error);
    // Appends bytes to the prepared file with one write. False with *error
    // (and the file closed) when it cannot take them whole.
    bool write(std::string_view bytes, std::string* error);
    // prepare, then write.
    bool append(const std::string& path, std::string_view bytes, std::string* error);

    // The size when it was opened plus what this object wrote since; others
    // may have changed it (measuredSize() asks the file).
    uint64_t size() const { return m_size; }
    uint64_t measuredSize();
    // The next prepare opens the file at its path afresh.
    void close();

private:
    bool stillInPlace();
    bool open(const std::string& path, std::string* error);

    platform::UniqueFd m_fd;
    platform::UniqueFd m_watch;  // inotify; none when it could not be set, and then every write opens afresh
    std::string m_path;
    uint64_t m_size = 0;
};

}  // namespace nimbra
