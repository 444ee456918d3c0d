#pragma once
// The body a script writes after its head, kept with bounded memory: its
// first kInMemoryBytes in memory, and once it grows past them the whole body
// in a spool file that has no name (O_TMPFILE), so that nothing of it is left
// on disk whatever ends the request. Whoever sends it takes the bytes or the
// spool's descriptor.
#include <cstdint>
#include <string>
#include <string_view>

#include "UniqueFd.h"

namespace ScriptCgi {

inline constexpr uint64_t kInMemoryBytes = 16 * 1024;

class ScriptBody {
public:
    // spoolFolder: where the spool is made (a private folder, ending in "/").
    explicit ScriptBody(std::string spoolFolder) : m_spoolFolder(std::move(spoolFolder)) {}

    // False, with failure naming the spool folder and the system's reason,
    // when the spool cannot be made or written.
    bool append(std::string_view bytes, std::string& failure);

    uint64_t size() const { return m_size; }
    bool spooled() const { return m_spool.valid(); }
    // The whole body while it is small.
    std::string& bytes() { return m_bytes; }
    // The whole body once spooled, from offset 0.
    platform::UniqueFd& spool() { return m_spool; }

private:
    bool spill(std::string& failure);

    std::string m_spoolFolder;
    std::string m_bytes;
    platform::UniqueFd m_spool;
    uint64_t m_size = 0;
};

}  // namespace ScriptCgi
