/*
 * Wraps one server-side OpenSSL connection on a caller's non-blocking socket and turns each
 * OpenSSL result into a Step through stepOf, which also records why a connection broke. Once
 * m_broken is set, handshake, read and the write loops report Failed and shutdown sends nothing,
 * so one failure ends the connection for good. A caller runs handshake until Done, then read,
 * write and sendFile, calling again after the readiness each Step names, and shutdown last.
 * sendFile hands a file to SSL_sendfile when the kernel holds the send keys; otherwise it copies
 * the file through m_copy, whose bytes and bounds persist between calls until the copy completes.
 */
#include "TlsStream.h"

#include <openssl/err.h>

#include <algorithm>
#include <cerrno>

#include "Diagnostics.h"
#include "FileText.h"

namespace nimbra::tls {

namespace {

// A bound on one SSL_sendfile call, so the kernel hands control back now
// and then even to a reader that keeps up.
constexpr size_t kSendfileBytes = 1 << 20;

}  // namespace

TlsStream::TlsStream(SSL_CTX* context, int fd) : m_ssl(SSL_new(context))
{
    // A stream that could not be set up starts out broken, so handshake and read report Failed and
    // failure() says why.
    if (!m_ssl || SSL_set_fd(m_ssl, fd) != 1) {
        m_broken = true;
        m_failure = "no TLS connection could be set up: " + takeOpenSslErrors();
        return;
    }
    // A retried write may start from a buffer that moved (the connection's
    // response), and a write may go out in part.
    SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Makes SSL_do_handshake act as the server side, waiting for the client's hello.
    SSL_set_accept_state(m_ssl);
}

TlsStream::~TlsStream() { SSL_free(m_ssl); }

TlsStream::Step TlsStream::stepOf(int result)
{
    // errno is saved before SSL_get_error and the error-queue calls can change it; a SYSCALL error
    // with an empty queue is explained by this value.
    const int systemError = errno;
    const int error = SSL_get_error(m_ssl, result);
    switch (error) {
    case SSL_ERROR_WANT_READ:
        return Step::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return Step::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        return Step::Closed;
    default:
        break;
    }
    // Any other error breaks the stream for good, even one reported as Closed below.
    m_broken = true;
    const unsigned long first = ERR_peek_error();
    // A peer that went away without close_notify ends the connection as a
    // plain end of stream would; HTTP's framing tells whether anything is
    // missing.
    const bool endOfStream = (error == SSL_ERROR_SSL && ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
                             || (error == SSL_ERROR_SYSCALL && first == 0
                                 && (systemError == 0 || systemError == ECONNRESET || systemError == EPIPE));
    m_failure = error == SSL_ERROR_SYSCALL && first == 0 ? platform::systemReason(systemError) : takeOpenSslErrors();
    // The thread's error queue is emptied so that SSL_get_error, on the next call on this thread,
    // sees only that call's errors.
    ERR_clear_error();
    return endOfStream ? Step::Closed : Step::Failed;
}

TlsStream::Step TlsStream::handshake()
{
    if (m_broken)
        return Step::Failed;
    const int result = SSL_do_handshake(m_ssl);
    return result == 1 ? Step::Done : stepOf(result);
}

TlsStream::Step TlsStream::read(std::span<char> into, size_t& count)
{
    // count is zeroed first, so any Step but Done leaves it 0.
    count = 0;
    if (m_broken)
        return Step::Failed;
    const int result = SSL_read_ex(m_ssl, into.data(), into.size(), &count);
    return result == 1 ? Step::Done : stepOf(result);
}

bool TlsStream::holdsBytes() const { return !m_broken && SSL_has_pending(m_ssl) == 1; }

TlsStream::Step TlsStream::write(std::span<const char> bytes, size_t& written)
{
    // written is read and advanced in place. With partial writes enabled, one SSL_write_ex may
    // send less than asked, so the loop goes on until every byte has gone or the socket blocks,
    // and a call after WantWrite resumes where written stopped. An empty span gives Done at once.
    while (written < bytes.size()) {
        if (m_broken)
            return Step::Failed;
        size_t count = 0;
        const int result = SSL_write_ex(m_ssl, bytes.data() + written, bytes.size() - written, &count);
        if (result != 1)
            return stepOf(result);
        written += count;
    }
    return Step::Done;
}

TlsStream::Step TlsStream::sendFile(int file, uint64_t& offset, uint64_t& length)
{
    // A copy left pending by an earlier WantWrite is finished through its buffer, since OpenSSL
    // expects a write it asked to retry to be given the same bytes again.
    if (!kernelSends() || m_copyBegin != m_copyEnd)
        return copyFile(file, offset, length);
    while (length > 0) {
        if (m_broken)
            return Step::Failed;
        // Each call sends at most kSendfileBytes: 3.5 MiB goes as 1, 1, 1 and 0.5 MiB, unless the
        // kernel takes less in a call.
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, kSendfileBytes));
        const ossl_ssize_t sent = SSL_sendfile(m_ssl, file, static_cast<off_t>(offset), chunk, 0);
        if (sent <= 0)
            return stepOf(static_cast<int>(sent));
        offset += static_cast<uint64_t>(sent);
        length -= static_cast<uint64_t>(sent);
    }
    return Step::Done;
}

TlsStream::Step TlsStream::copyFile(int file, uint64_t& offset, uint64_t& length)
{
    while (length > 0) {
        if (m_broken)
            return Step::Failed;
        // The buffer is refilled only once every byte read into it has gone out. offset and length
        // move only by bytes written, so after a WantWrite the buffer still holds the file from
        // offset on.
        if (m_copyBegin == m_copyEnd) {
            if (!m_copy)
                m_copy = std::make_unique_for_overwrite<char[]>(kCopyBytes);
            // Reads at most kCopyBytes (64 KiB) at a time: a length of 100000 is read as 65536
            // bytes, then 34464.
            const size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, kCopyBytes));
            const ssize_t got = platform::readAllAt(file, m_copy.get(), wanted, static_cast<off_t>(offset));
            // A read of 0 means the file ended before length bytes were sent.
            if (got <= 0) {
                m_broken = true;
                m_failure = got < 0 ? "reading the file failed: " + platform::systemReason(errno)
                                    : std::string("the file ended before its length");
                return Step::Failed;
            }
            m_copyBegin = 0;
            m_copyEnd = static_cast<size_t>(got);
        }
        size_t count = 0;
        const int result = SSL_write_ex(m_ssl, m_copy.get() + m_copyBegin, m_copyEnd - m_copyBegin, &count);
        if (result != 1)
            return stepOf(result);
        m_copyBegin += count;
        offset += count;
        length -= count;
    }
    // An idle persistent connection keeps no copy buffer.
    m_copy.reset();
    m_copyBegin = m_copyEnd = 0;
    return Step::Done;
}

TlsStream::Step TlsStream::shutdown()
{
    if (m_broken)
        return Step::Done;
    const int result = SSL_shutdown(m_ssl);
    // A result of 0 (close_notify sent, the peer's not yet seen) counts as Done, the same as 1;
    // the peer's reply is not awaited.
    return result >= 0 ? Step::Done : stepOf(result);
}

// Asks the write BIO, which SSL_set_fd made the socket's, whether the kernel took the send keys.
bool TlsStream::kernelSends() const { return !m_broken && BIO_get_ktls_send(SSL_get_wbio(m_ssl)) > 0; }

std::string TlsStream::protocol() const { return m_ssl ? SSL_get_version(m_ssl) : ""; }

std::string TlsStream::alpn() const
{
    const unsigned char* chosen = nullptr;
    unsigned length = 0;
    if (m_ssl)
        SSL_get0_alpn_selected(m_ssl, &chosen, &length);
    return std::string(reinterpret_cast<const char*>(chosen), length);
}

}  // namespace nimbra::tls
