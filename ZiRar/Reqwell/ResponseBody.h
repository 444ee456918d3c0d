#pragma once
// The body of an answer, described so the sender can stream it: either a
// range of an open file (the body owns the descriptor, so the file stays
// readable while it is sent even if it is replaced meanwhile), or, for small
// bodies, the bytes themselves, to go out with the head in one write.
#include <cstdint>
#include <string>

#include "UniqueFd.h"

namespace Reqwell {

struct ResponseBody {
    platform::UniqueFd file;  // valid: send `length` bytes of it from `offset`
    uint64_t offset = 0;
    uint64_t length = 0;  // the body's length in either form
    std::string bytes;    // used when file is not valid

    bool inMemory() const { return !file.valid(); }
};

}  // namespace Reqwell
