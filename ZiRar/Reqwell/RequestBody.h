#pragma once
// A request's body as it arrives, by its framing: Content-Length bytes taken
// as they come, or a chunked body decoded. Each arrival hands over the
// body's bytes it held (decoded), and says when the body is complete; bytes
// after the body are left to the caller. Never sees a socket or a file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ChunkedDecoder.h"
#include "MessageFraming.h"

namespace Reqwell {

class RequestBody {
public:
    enum class Result { NeedMore, Complete, Malformed };

    RequestBody() = default;  // no body: complete at once
    explicit RequestBody(const Framing& framing);

    // Takes from bytes what belongs to the body. body: its bytes among them,
    // decoded, valid until the next call; consumed: how many of bytes that
    // took (all of them until Complete).
    Result take(std::string_view bytes, std::size_t& consumed, std::string_view& body);

    BodyFraming framing() const { return m_framing; }
    // The body's bytes so far; its whole length once Complete.
    uint64_t length() const { return m_length; }
    // No body at all: none framed, or a declared length of zero. A chunked
    // body counts as one until it is decoded.
    bool none() const
    {
        return m_framing == BodyFraming::None || (m_framing == BodyFraming::Length && m_left + m_length == 0);
    }
    // What was wrong, once Malformed.
    std::string_view fault() const { return m_chunked.fault(); }

private:
    BodyFraming m_framing = BodyFraming::None;
    uint64_t m_left = 0;  // Length: bytes still to come
    uint64_t m_length = 0;
    ChunkedDecoder m_chunked;
    std::string m_decoded;  // Chunked: this arrival's bytes, reused from one arrival to the next
};

}  // namespace Reqwell
