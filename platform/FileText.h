#pragma once
// Whole small files read and written with plain system calls: the programs
// started per request handle their texts this way, so that they never set up
// the stream and locale machinery just to move a page of text.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The file's bytes, or nothing when it cannot be opened or read. openFlags
// are added to O_RDONLY | O_CLOEXEC (O_NOFOLLOW, say).
std::optional<std::string> readFileText(const std::string& path, int openFlags = 0);

// Every byte written, a signal notwithstanding; false with errno set otherwise.
bool writeAllBytes(int fd, std::string_view bytes);

// The file made, or emptied, and given the bytes: private to the user (0600)
// and never written through a symbolic link. False with errno set otherwise.
bool writeFileText(const std::string& path, std::string_view bytes);

}  // namespace platform
