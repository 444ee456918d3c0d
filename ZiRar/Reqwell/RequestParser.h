#pragma once
// Turns a complete request head (without its CR LF CR LF) into the request
// record, or into the status to answer. Pure: never sees a socket, a file or
// the registry, so IsPRG is left to the caller.
//
// The request line is method SP target SP "HTTP/" digit "." digit; the
// target is one of the forms RequestTarget accepts. Header fields are found
// by name at the start of a line, without regard to case, first one wins;
// a line that begins with whitespace (a folded field) is refused; Host may
// come once and must name a host, and the body's framing follows
// MessageFraming. The URL's path is decoded once and resolved before it is
// split (UrlPath).
#include <string>
#include <string_view>

#include "ByteRange.h"
#include "HTTPINFO.h"
#include "MessageFraming.h"
#include "Validators.h"

namespace Reqwell {

struct ParsedRequest {
    int status = 0;           // 0: usable; else 400, 403 or 501 to answer
    std::string_view reason;  // why it was refused, for the description on standard error
    HTTPINFO record;          // Length: the Content-Length; 0 for a chunked body until it is decoded
    ByteRange range;
    Conditions conditions;    // If-Modified-Since, If-None-Match, If-Range
    Framing framing;          // how a body is delimited, should the method have one

    bool usable() const { return status == 0; }
};

// withPut: the method PUT is read like the others (an upload's), not
// refused as unknown.
ParsedRequest parseRequestHead(std::string_view head, bool withPut = false);

// The "type = Yes" lines of an Accept value: one per item (split at commas,
// blanks trimmed), "*/*" once and last.
std::string acceptLines(std::string_view acceptValue);

}  // namespace Reqwell
