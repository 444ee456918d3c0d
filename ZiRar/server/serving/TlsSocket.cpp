#include "TlsSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

namespace nimbra {

namespace {

// The bytes of one TLS record: parts are joined up to it.
constexpr size_t kJoinBytes = tls::TlsStream::kRecordBytes;

// Joined parts are made again from the same parts when a write is retried,
// so one buffer per loop serves every connection of it.
std::string& joinBuffer()
{
    thread_local std::string buffer;
    return buffer;
}

// The first part whole and what follows it up to a record, or the first part
// alone when it fills a record by itself.
std::string_view joined(std::span<const std::string_view> parts)
{
    std::string_view first;
    size_t index = 0;
    while (index < parts.size() && parts[index].empty())
        ++index;
    if (index == parts.size())
        return {};
    first = parts[index++];
    if (first.size() >= kJoinBytes || index == parts.size())
        return first;
    std::string& buffer = joinBuffer();
    buffer.assign(first);
    for (; index < parts.size() && buffer.size() < kJoinBytes; ++index)
        buffer.append(parts[index].substr(0, kJoinBytes - buffer.size()));
    return buffer;
}

}  // namespace

TlsSocket::TlsSocket(SSL_CTX* context, int fd) : m_tls(context, fd)
{
    // Records leave as they are written: a handshake's flight or an
    // answer's last record must not wait for the acknowledgement of the
    // one before it (TLS has no MSG_MORE to say that more follows).
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

ByteStream::Step TlsSocket::waitsOr(tls::TlsStream::Step step)
{
    switch (step) {
    case tls::TlsStream::Step::Done:
        return Step::Done;
    case tls::TlsStream::Step::WantRead:
        return wants(Step::WantRead);
    case tls::TlsStream::Step::WantWrite:
        return wants(Step::WantWrite);
    case tls::TlsStream::Step::Closed:
        return Step::Closed;
    case tls::TlsStream::Step::Failed:
        break;
    }
    return Step::Failed;
}

ByteStream::Step TlsSocket::begin() { return waitsOr(m_tls.handshake()); }

ByteStream::Step TlsSocket::read(std::span<char> into, size_t& count) { return waitsOr(m_tls.read(into, count)); }

bool TlsSocket::holdsBytes() const { return m_tls.holdsBytes(); }

ByteStream::Step TlsSocket::write(std::span<const std::string_view> parts, bool /*more*/, size_t& written)
{
    written = 0;
    const std::string_view bytes = joined(parts);
    const tls::TlsStream::Step step = m_tls.write(bytes, written);
    // Bytes that went out are counted before any wait, or they would be
    // sent again.
    if (written > 0 && (step == tls::TlsStream::Step::WantRead || step == tls::TlsStream::Step::WantWrite))
        return Step::Done;
    return waitsOr(step);
}

ByteStream::Step TlsSocket::sendFile(int file, uint64_t& offset, uint64_t& length)
{
    return waitsOr(m_tls.sendFile(file, offset, length));
}

void TlsSocket::push()
{
    // Every record leaves at once already (TCP_NODELAY since the start).
}

void TlsSocket::end() { (void)m_tls.shutdown(); }

}  // namespace nimbra
