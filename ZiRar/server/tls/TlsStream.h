#pragma once
// The server's side of one TLS connection over a non-blocking socket that
// the caller owns and waits on. Each call does what the socket allows now
// and says what it waits for, so a connection awaits readiness with Asio
// just as it does for a plain socket, and a deadline that closes the socket
// ends a stalled handshake like a stalled head.
//
// OpenSSL reads and writes the descriptor itself (a socket BIO, not Asio's
// memory BIO pair): that is what lets the kernel take the record layer over
// after the handshake (kernel TLS, asked for by the context), so that a file
// goes out with SSL_sendfile without passing through user space. Where the
// kernel cannot (no `tls` module, a cipher it does not do), a file is sent
// through one buffer of a TLS record's size, so memory stays bounded
// whatever the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "OpenSsl.h"

namespace nimbra::tls {

class TlsStream {
public:
    // Done: the call's whole work (for read: some bytes). WantRead,
    // WantWrite: call again once the socket is readable or writable.
    // Closed: the peer ended the connection (a close_notify, or a plain end
    // of the stream). Failed: the connection is broken, failure() says why.
    enum class Step { Done, WantRead, WantWrite, Closed, Failed };

    // fd: a connected non-blocking socket that outlives the stream.
    TlsStream(SSL_CTX* context, int fd);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    Step handshake();
    // Up to into.size() bytes; count says how many came.
    Step read(std::span<char> into, size_t& count);
    // Read from the socket already and not handed over yet (a record's
    // rest, or records read ahead of it): no readiness will announce them.
    bool holdsBytes() const;
    // Writes bytes from `written` on; written counts what went out, from
    // one call to the next, until it reaches bytes.size().
    Step write(std::span<const char> bytes, size_t& written);
    // Sends `length` bytes of file from `offset`, both moved on as the bytes
    // go, from one call to the next, until length reaches 0.
    Step sendFile(int file, uint64_t& offset, uint64_t& length);
    // Says close_notify (nothing more is sent); a broken connection says
    // nothing.
    Step shutdown();

    // The kernel encrypts what is sent (SSL_sendfile works).
    bool kernelSends() const;
    std::string protocol() const;  // "TLSv1.3"
    std::string alpn() const;      // "http/1.1", or "" when none was chosen
    const std::string& failure() const { return m_failure; }

    // One TLS record's worth.
    static constexpr size_t kRecordBytes = 16 * 1024;
    // What a file is copied through: four records per read of the file.
    static constexpr size_t kCopyBytes = 4 * kRecordBytes;

private:
    Step stepOf(int result);
    Step copyFile(int file, uint64_t& offset, uint64_t& length);

    SSL* m_ssl = nullptr;
    bool m_broken = false;
    std::string m_failure;
    std::unique_ptr<char[]> m_copy;  // holds file bytes from `offset` on, while a copy is under way
    size_t m_copyBegin = 0;
    size_t m_copyEnd = 0;
};

}  // namespace nimbra::tls
