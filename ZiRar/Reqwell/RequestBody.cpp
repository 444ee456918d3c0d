/*
 * Splits arriving bytes by framing. With no body nothing is taken. With Content-Length, m_left
 * counts down to zero. A chunked body is fed to the ChunkedDecoder, and its output is exposed
 * through m_decoded.
 */
#include "RequestBody.h"

#include <algorithm>

namespace Reqwell {

RequestBody::RequestBody(const Framing& framing) : m_framing(framing.kind), m_left(framing.length) {}

RequestBody::Result RequestBody::take(std::string_view bytes, std::size_t& consumed, std::string_view& body)
{
    switch (m_framing) {
    case BodyFraming::None:
        consumed = 0;
        body = {};
        return Result::Complete;
    case BodyFraming::Length:
        // At most m_left bytes are taken: with 10 left and 25 arriving, 10 are consumed, the body
        // is Complete, and 15 bytes are left to the caller.
        consumed = static_cast<std::size_t>(std::min<uint64_t>(m_left, bytes.size()));
        body = bytes.substr(0, consumed);
        m_left -= consumed;
        m_length += consumed;
        return m_left == 0 ? Result::Complete : Result::NeedMore;
    case BodyFraming::Chunked:
        break;
    }
    // m_decoded is cleared on each call, so body holds only this arrival's decoded bytes.
    m_decoded.clear();
    const ChunkedDecoder::Result result = m_chunked.feed(bytes, consumed, m_decoded);
    body = m_decoded;
    m_length = m_chunked.decodedBytes();
    switch (result) {
    case ChunkedDecoder::Result::NeedMore:
        return Result::NeedMore;
    case ChunkedDecoder::Result::Complete:
        return Result::Complete;
    case ChunkedDecoder::Result::Malformed:
        break;
    }
    return Result::Malformed;
}

}  // namespace Reqwell
