#include "SocketIo.h"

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
constexpr size_t kSendfileChunk = 1 << 20;
// The answer's last bytes wait in the socket for the close that always follows
// (or for a file body's first bytes), so they and the FIN leave as one
// segment: the client never closes first, and one packet less crosses.
// Every way out ends in close() or shutdown(), which push what waits.
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_MORE;

// Arrivals are consumed at once by the handler, so one buffer per loop
// serves every connection of it.
std::array<char, kReadBytes>& readBuffer()
{
    thread_local std::array<char, kReadBytes> buffer;
    return buffer;
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

Progress readArrivals(int fd, ClsHttp& handler, int maxReads, std::string& following)
{
    auto& buffer = readBuffer();
    for (int reads = 0; reads < maxReads;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && wouldBlock(errno))
            return Progress::Blocked;
        if (n <= 0)
            return Progress::Failed;  // the peer closed or reset: nothing to answer
        ++reads;
        const std::string_view arrival(buffer.data(), static_cast<size_t>(n));
        const Reqwell::InterpretOutcome outcome = handler.RunHttp(arrival);
        if (outcome.state == Reqwell::InterpretState::Complete)
            following.assign(arrival.substr(outcome.consumed));
        if (outcome.state != Reqwell::InterpretState::NeedMore)
            return Progress::Done;
    }
    return Progress::More;
}

Progress pushResponse(int fd, const Response& response, uint64_t& sent, ServerCounters& counters)
{
    const std::string& head = response.head;
    const Reqwell::ResponseBody& body = response.body;
    const uint64_t memoryEnd = head.size() + (body.inMemory() ? body.bytes.size() : 0);
    const bool fileFollows = !body.inMemory() && body.length > 0;
    while (sent < memoryEnd) {
        iovec parts[2];
        int count = 0;
        if (sent < head.size())
            parts[count++] = {const_cast<char*>(head.data()) + sent, head.size() - sent};
        if (body.inMemory() && !body.bytes.empty()) {
            const size_t from = sent > head.size() ? sent - head.size() : 0;
            parts[count++] = {const_cast<char*>(body.bytes.data()) + from, body.bytes.size() - from};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t n = ::sendmsg(fd, &message, kSendFlags);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return wouldBlock(errno) ? Progress::Blocked : Progress::Failed;
        sent += static_cast<uint64_t>(n);
        counters.lastSendBytes.store(sent, std::memory_order_relaxed);
    }
    if (!fileFollows)
        return Progress::Done;
    const uint64_t end = head.size() + body.length;
    while (sent < end) {
        off_t offset = static_cast<off_t>(body.offset + (sent - head.size()));
        const ssize_t n = ::sendfile(fd, body.file.get(), &offset,
                                     static_cast<size_t>(std::min<uint64_t>(end - sent, kSendfileChunk)));
        if (n > 0) {
            sent += static_cast<uint64_t>(n);
            counters.lastSendBytes.store(sent - head.size(), std::memory_order_relaxed);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && wouldBlock(errno))
            return Progress::Blocked;
        if (n == 0)
            platform::reportRefusal("nimbra", "a file being sent became shorter; the connection is closed early");
        return Progress::Failed;
    }
    return Progress::Done;
}

bool drainedAndOpen(int fd)
{
    for (;;) {
        const ssize_t n = ::recv(fd, readBuffer().data(), kReadBytes, 0);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        return n < 0 && wouldBlock(errno);
    }
}

}  // namespace nimbra
