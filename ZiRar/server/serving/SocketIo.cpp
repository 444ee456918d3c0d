/*
 * Implements the plain-socket ByteStream over recv, sendmsg and sendfile, retrying on EINTR and
 * turning EAGAIN into the readiness to wait for. It also holds the loops that move a request in
 * and an answer out through any ByteStream. Reads share one thread-local buffer per loop thread,
 * since every read is consumed before the next one. readArrivals feeds the handler and saves bytes
 * past a complete request in following, which feedFollowing replays for the next request.
 * pushResponse resumes from sent across calls, writing the head and any in-memory body first, then
 * the file range; drainedAndOpen and keepArrivals read what the peer sends after or during an
 * answer.
 */
#include "SocketIo.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "Diagnostics.h"

namespace nimbra {

namespace {

constexpr size_t kReadBytes = 16 * 1024;
// As nginx's sendfile_max_chunk: what one call may send before the loop's
// other connections have their turn.
constexpr size_t kSendfileChunk = 2 << 20;

// Arrivals are consumed at once by the handler, so one buffer per loop
// serves every connection of it.
std::array<char, kReadBytes>& readBuffer()
{
    // There is one buffer per thread, so loops on different threads never share it.
    thread_local std::array<char, kReadBytes> buffer;
    return buffer;
}

bool wouldBlock(int error)
{
    // Both codes are checked because a platform may give them different values.
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

ByteStream::Step PlainSocket::read(std::span<char> into, size_t& count)
{
    return receive(into.data(), into.size(), 0, count);
}

ByteStream::Step PlainSocket::peek()
{
    char byte;
    size_t count = 0;
    // MSG_PEEK leaves the byte queued, and MSG_DONTWAIT keeps the call from blocking. Done means a
    // byte waits, and Closed means the peer has ended the connection.
    return receive(&byte, 1, MSG_PEEK | MSG_DONTWAIT, count);
}

ByteStream::Step PlainSocket::receive(char* into, size_t size, int flags, size_t& count)
{
    count = 0;
    for (;;) {
        const ssize_t n = ::recv(m_fd, into, size, flags);
        if (n > 0) {
            count = static_cast<size_t>(n);
            return Step::Done;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && wouldBlock(errno))
            return wants(Step::WantRead);
        // recv returning 0 is read as an orderly close by the peer.
        return n == 0 ? Step::Closed : Step::Failed;
    }
}

ByteStream::Step PlainSocket::write(std::span<const std::string_view> parts, bool more, size_t& written)
{
    written = 0;
    std::array<iovec, 4> vectors;
    size_t count = 0;
    for (std::string_view part : parts) {
        // Empty parts are skipped so that each iovec carries bytes, and at most four parts are
        // taken.
        if (!part.empty() && count < vectors.size())
            vectors[count++] = {const_cast<char*>(part.data()), part.size()};
    }
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = count;
    for (;;) {
        // MSG_NOSIGNAL turns a write to a reset peer into an error instead of SIGPIPE. MSG_MORE
        // lets the kernel hold a short tail until more data comes.
        const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (n >= 0) {
            written = static_cast<size_t>(n);
            return Step::Done;
        }
        if (errno == EINTR)
            continue;
        return wouldBlock(errno) ? wants(Step::WantWrite) : Step::Failed;
    }
}

ByteStream::Step PlainSocket::sendFile(int file, uint64_t& offset, uint64_t& length)
{
    for (;;) {
        off_t at = static_cast<off_t>(offset);
        // Each call sends at most one chunk. Example: 5 MiB goes out over at least three Done
        // calls of 2, 2 and 1 MiB.
        const size_t asked = static_cast<size_t>(std::min<uint64_t>(length, kSendfileChunk));
        const ssize_t n = ::sendfile(m_fd, file, &at, asked);
        if (n > 0) {
            offset += static_cast<uint64_t>(n);
            length -= static_cast<uint64_t>(n);
            return Step::Done;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && wouldBlock(errno))
            return wants(Step::WantWrite);
        // A return of 0 with length still above zero means the file ended before offset plus
        // length. Callers call only while bytes remain.
        if (n == 0)
            platform::reportRefusal("nimbra", "a file being sent became shorter; the connection is closed early");
        return Step::Failed;
    }
}

void PlainSocket::push()
{
    // Switching Nagle's wait off (again) sends what MSG_MORE held back.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Progress readArrivals(ByteStream& stream, ClsHttp& handler, int maxReads, std::string& following)
{
    auto& buffer = readBuffer();
    // maxReads caps the reads per turn; running out of them returns More, and the socket may still
    // hold bytes.
    for (int reads = 0; reads < maxReads; ++reads) {
        size_t n = 0;
        switch (stream.read(buffer, n)) {
        case ByteStream::Step::Done:
            break;
        case ByteStream::Step::WantRead:
        case ByteStream::Step::WantWrite:
            return Progress::Blocked;
        case ByteStream::Step::Closed:
        case ByteStream::Step::Failed:
            return Progress::Failed;  // the peer closed or reset: nothing to answer
        }
        const std::string_view arrival(buffer.data(), n);
        const Reqwell::InterpretOutcome outcome = handler.RunHttp(arrival);
        // Example: a 100-byte arrival whose request consumed 60 leaves 40 bytes in following.
        if (outcome.state == Reqwell::InterpretState::Complete)
            following.assign(arrival.substr(outcome.consumed));
        // Anything other than NeedMore, whether complete or refused, ends the request's reading.
        if (outcome.state != Reqwell::InterpretState::NeedMore)
            return Progress::Done;
    }
    return Progress::More;
}

Progress feedFollowing(ClsHttp& handler, std::string& following)
{
    if (following.empty())
        return Progress::More;
    const Reqwell::InterpretOutcome outcome = handler.RunHttp(following);
    if (outcome.state == Reqwell::InterpretState::Complete) {
        following.erase(0, outcome.consumed);
        return Progress::Done;
    }
    // The handler took all of it, so nothing is replayed twice.
    following.clear();
    return outcome.state == Reqwell::InterpretState::NeedMore ? Progress::More : Progress::Done;
}

Progress pushResponse(ByteStream& stream, const Response& response, uint64_t& sent, ServerCounters& counters,
                      bool pushEnd)
{
    const std::string& head = response.head;
    const Reqwell::ResponseBody& body = response.body;
    const std::string_view bytes = body.inMemory() ? std::string_view(body.bytes) : std::string_view();
    const uint64_t memoryEnd = head.size() + bytes.size();
    const bool fileFollows = !body.inMemory() && body.length > 0;
    while (sent < memoryEnd) {
        std::array<std::string_view, 2> parts;
        if (sent < head.size())
            parts[0] = std::string_view(head).substr(sent);
        // Example: with a 200-byte head, a 1000-byte body and sent=150, parts are the head's last
        // 50 bytes plus the whole body; with sent=450, the head part is empty and the body starts
        // at byte 250.
        parts[1] = bytes.substr(sent > head.size() ? sent - head.size() : 0);
        size_t n = 0;
        // Bytes are held back while a file follows, or when the connection closes after this
        // answer.
        const ByteStream::Step step = stream.write(parts, fileFollows || !pushEnd, n);
        if (step != ByteStream::Step::Done)
            return step == ByteStream::Step::Failed || step == ByteStream::Step::Closed ? Progress::Failed
                                                                                       : Progress::Blocked;
        sent += n;
        counters.lastSendBytes.store(sent, std::memory_order_relaxed);
    }
    if (!fileFollows)
        return Progress::Done;
    const uint64_t end = head.size() + body.length;
    while (sent < end) {
        // Example: with a 200-byte head, body.offset 4096 and sent 1200, sending resumes at file
        // offset 5096.
        uint64_t offset = body.offset + (sent - head.size());
        uint64_t length = end - sent;
        const ByteStream::Step step = stream.sendFile(body.fd(), offset, length);
        // sendFile lowers length by what went out, so sent is recomputed from what remains, even
        // before a wait.
        sent = end - length;
        counters.lastSendBytes.store(sent - head.size(), std::memory_order_relaxed);
        if (step == ByteStream::Step::Done)
            continue;
        return step == ByteStream::Step::WantRead || step == ByteStream::Step::WantWrite ? Progress::Blocked
                                                                                           : Progress::Failed;
    }
    // Nothing to push: sendfile's last call holds nothing back (the kernel
    // asks for more only while the range goes on), and a connection that
    // stays open sends without Nagle's wait.
    return Progress::Done;
}

bool drainedAndOpen(ByteStream& stream)
{
    auto& buffer = readBuffer();
    for (;;) {
        size_t n = 0;
        switch (stream.read(buffer, n)) {
        case ByteStream::Step::Done:
            // A read that got bytes goes on reading, so the function returns only once the socket
            // would block or ends.
            continue;
        case ByteStream::Step::WantRead:
        case ByteStream::Step::WantWrite:
            return true;
        case ByteStream::Step::Closed:
        case ByteStream::Step::Failed:
            return false;
        }
    }
}

Progress keepArrivals(ByteStream& stream, std::string& kept, size_t room)
{
    auto& buffer = readBuffer();
    while (kept.size() < room) {
        size_t n = 0;
        // The read is capped at the room left, so kept never exceeds room. Example: with room
        // 20000 and 10000 kept, at most 10000 bytes are asked for, not the buffer's 16384.
        switch (stream.read(std::span<char>(buffer.data(), std::min(buffer.size(), room - kept.size())), n)) {
        case ByteStream::Step::Done:
            kept.append(buffer.data(), n);
            continue;
        case ByteStream::Step::WantRead:
        case ByteStream::Step::WantWrite:
            return Progress::Blocked;
        case ByteStream::Step::Closed:
        case ByteStream::Step::Failed:
            return Progress::Failed;
        }
    }
    return Progress::Done;
}

}  // namespace nimbra
