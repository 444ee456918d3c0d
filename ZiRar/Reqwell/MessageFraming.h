#pragma once
// How a request's body is delimited, from its Content-Length and
// Transfer-Encoding fields, by HTTP/1.1's rules (RFC 9112, section 6). A
// length that is not a plain decimal number, two different lengths, or a
// length together with a transfer coding leave the end of the body open to
// interpretation: a proxy in front could read the request differently from
// us and slip a second request past it, so these are refused. Pure: field
// values in, the framing or the status to answer out.
#include <cstdint>
#include <string_view>
#include <vector>

namespace Reqwell {

enum class BodyFraming {
    None,     // neither field: no body
    Length,   // Content-Length bytes follow the head
    Chunked,  // the chunked transfer coding; the length is known at its end
};

struct Framing {
    int status = 0;           // 0: usable; else 400, or 501 for a coding we cannot undo
    std::string_view reason;  // why it was refused
    BodyFraming kind = BodyFraming::None;
    uint64_t length = 0;      // Length: the declared bytes (a larger number than 64 bits: the largest)
};

// contentLengths and transferEncodings: the value of every such field line,
// in order. olderThanHttp11: the request line's version is below 1.1, whose
// framing knows no transfer coding.
Framing bodyFraming(const std::vector<std::string_view>& contentLengths,
                    const std::vector<std::string_view>& transferEncodings, bool olderThanHttp11);

}  // namespace Reqwell
