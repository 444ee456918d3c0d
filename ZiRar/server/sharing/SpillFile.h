#pragma once
// A sequence of bytes too long to keep in memory (the list of an archive's
// members, its central directory), kept in an unnamed file of the private
// temporary folder: written in order, read back in order, gone when the
// object goes, however the request ends. Memory stays one buffer.
#include <cstdint>
#include <string>
#include <string_view>

#include "UniqueFd.h"

namespace nimbra::sharing {

class SpillFile {
public:
    static constexpr std::size_t kBufferBytes = 64 * 1024;

    SpillFile() = default;
    SpillFile(SpillFile&&) noexcept = default;
    SpillFile& operator=(SpillFile&&) noexcept = default;

    // An unnamed file in folder; false with errno set when none can be made.
    bool open(const std::string& folder);
    // False with errno set when the file system refuses (full, say).
    bool append(std::string_view bytes);
    // Writes what is buffered and starts reading from the first byte.
    bool rewind();
    // Up to `count` next bytes into `into` (fewer only at the end): false
    // with errno set on a read error.
    bool read(std::size_t count, std::string& into);
    uint64_t size() const { return m_size; }

private:
    bool flush();

    platform::UniqueFd m_fd;
    std::string m_buffer;
    uint64_t m_size = 0;
    uint64_t m_readAt = 0;
};

}  // namespace nimbra::sharing
