#pragma once
// Whole small files read with plain system calls: the programs started per
// request read their texts this way, so that they never set up the stream
// and locale machinery just to load a page of text.
#include <optional>
#include <string>

namespace platform {

// The file's bytes, or nothing when it cannot be opened or read. openFlags
// are added to O_RDONLY | O_CLOEXEC (O_NOFOLLOW, say).
std::optional<std::string> readFileText(const std::string& path, int openFlags = 0);

}  // namespace platform
