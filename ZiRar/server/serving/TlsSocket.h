#pragma once
// A connection's bytes over TLS: the ByteStream that stands in for the plain
// socket on a connection of the HTTPS port, so the connection reads, writes
// and sends files the same way whichever it is.
#include "SocketIo.h"
#include "TlsStream.h"

namespace nimbra {

class TlsSocket final : public ByteStream {
public:
    // fd: the connection's non-blocking socket, which outlives the stream.
    TlsSocket(SSL_CTX* context, int fd);
    Step begin() override;
    Step read(std::span<char> into, size_t& count) override;
    bool holdsBytes() const override;
    // Small parts are joined into one record, so a head and a short body
    // leave in one TLS write.
    Step write(std::span<const std::string_view> parts, bool more, size_t& written) override;
    Step sendFile(int file, uint64_t& offset, uint64_t& length) override;
    void push() override;
    void end() override;

private:
    Step waitsOr(tls::TlsStream::Step step);

    tls::TlsStream m_tls;
};

}  // namespace nimbra
