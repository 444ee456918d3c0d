#pragma once
// The body of an answer, described so the sender can stream it: either a
// range of an open file (the body shares the descriptor, so the file stays
// readable while it is sent even if it is replaced meanwhile), or, for small
// bodies, the bytes themselves, to go out with the head in one write.
#include <cstdint>
#include <memory>
#include <string>

#include "UniqueFd.h"

namespace Reqwell {

// Shared by the bodies that send a file and the thread's OpenFileCache.
using SharedFd = std::shared_ptr<const platform::UniqueFd>;

struct ResponseBody {
    SharedFd file;  // set: send `length` bytes of it from `offset`
    uint64_t offset = 0;
    uint64_t length = 0;  // the body's length in either form
    std::string bytes;    // used when there is no file

    bool inMemory() const { return !file; }
    int fd() const { return file ? file->get() : -1; }
};

}  // namespace Reqwell
