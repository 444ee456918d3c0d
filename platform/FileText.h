#pragma once
// Files read and written with plain system calls: the programs started per
// request handle their texts this way, so that they never set up the stream
// and locale machinery just to move a page of text. Every loop here goes on
// after a signal and after a short transfer, so callers never write one.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The file's bytes, or nothing (errno set) when it cannot be opened or read.
// openFlags are added to O_RDONLY | O_CLOEXEC (O_NOFOLLOW, say).
std::optional<std::string> readFileText(const std::string& path, int openFlags = 0);

// Every byte written; false with errno set otherwise.
bool writeAllBytes(int fd, std::string_view bytes);

// At an offset, with pread and pwrite, so a descriptor shared with others
// keeps its position. readAllAt stops short only at the end of the file: how
// many bytes it read, or -1 with errno set.
ssize_t readAllAt(int fd, void* into, size_t count, off_t offset);
bool writeAllAt(int fd, const void* from, size_t count, off_t offset);

// The file made, or written over in place and cut to the bytes' length, so
// that it holds the bytes alone: private to the user (0600) and never
// written through a symbolic link. False with errno set otherwise.
bool writeFileText(const std::string& path, std::string_view bytes);

// A new file in folder (empty, or ending in "/") under a fresh hidden name,
// "." + stem + "-" and six letters, holding bytes. Made with O_EXCL, so
// nothing that was there is reused or followed; mode goes to open, so the
// umask applies. With durable the bytes are on the disk when it returns. Its
// path, or nothing with errno set and nothing left behind.
std::optional<std::string> writeFreshFile(const std::string& folder, std::string_view stem,
                                          std::string_view bytes, mode_t mode, bool durable);

// Replaces the file at path as a whole: the bytes go to a fresh file beside
// it, reach the disk, and take path's place in one rename, so a reader sees
// the old text or the new one, never a part, and a crash leaves one of the
// two. The file is made as any new file is (0666 less the umask). The folder
// must exist. False with errno set; nothing is left behind.
bool replaceFileWhole(const std::string& path, std::string_view bytes);

}  // namespace platform
