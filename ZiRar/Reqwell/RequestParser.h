#pragma once
// Turns a complete request head (without its CR LF CR LF) into the request
// record, or into the status to answer. Pure: never sees a socket, a file or
// the registry, so IsPRG is left to the caller.
//
// The method is the request line's first token; header fields are found by
// name at the start of a line, without regard to case, first one wins; the
// URL's path is decoded once and resolved before it is split (UrlPath).
#include <string>
#include <string_view>

#include "ByteRange.h"
#include "HTTPINFO.h"

namespace Reqwell {

struct ParsedRequest {
    int status = 0;           // 0: usable; else 400 or 403 to answer
    std::string_view reason;  // why it was refused, for the description on standard error
    HTTPINFO record;
    ByteRange range;

    bool usable() const { return status == 0; }
};

ParsedRequest parseRequestHead(std::string_view head);

// The "type = Yes" lines of an Accept value: one per item (split at commas,
// blanks trimmed), "*/*" once and last.
std::string acceptLines(std::string_view acceptValue);

}  // namespace Reqwell
