#pragma once
// A connection's socket work that never waits: each call does what the
// non-blocking socket allows now and says where it stopped, and the
// connection (Connection.cpp) decides whether to wait for readiness.
//
// The bytes go through a ByteStream: the plain socket here, and anything
// that can stand in for it (a TLS stream over the same socket) by reading
// some, writing some and sending a file range, each saying which readiness
// it waits for when it cannot go on.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ClsHttp.h"
#include "ServerStatus.h"

namespace nimbra {

class ByteStream {
public:
    // Done: the call did its work (a read: some bytes came). WantRead,
    // WantWrite: call again once the socket is readable or writable.
    // Closed: the peer ended the connection. Failed: it is broken.
    enum class Step { Done, WantRead, WantWrite, Closed, Failed };

    virtual ~ByteStream() = default;
    // What must pass before the first byte of the first request: nothing on
    // a plain socket, the handshake on a TLS stream.
    virtual Step begin() { return Step::Done; }
    // Up to into.size() bytes; count says how many came.
    virtual Step read(std::span<char> into, size_t& count) = 0;
    // Bytes taken from the socket already and not yet read (a TLS stream's
    // decrypted or buffered records): no readiness will announce them.
    virtual bool holdsBytes() const { return false; }
    // Writes the parts in order, as many bytes as go now (written says how
    // many). more: the answer goes on after them, so they may wait for it
    // instead of leaving as a short segment of their own.
    virtual Step write(std::span<const std::string_view> parts, bool more, size_t& written) = 0;
    // Sends `length` bytes of file from `offset`, both moved on as bytes go.
    virtual Step sendFile(int file, uint64_t& offset, uint64_t& length) = 0;
    // What writes held back for the answer's next bytes leaves now: the
    // answer is over and the connection stays open.
    virtual void push() = 0;
    // The connection is about to be closed: a TLS stream says so to the
    // peer (one try, nothing awaited); a plain socket has nothing to say.
    virtual void end() {}
    // The last call that could not go on waits for the socket to be writable
    // (else readable).
    bool wantsWrite() const { return m_wantsWrite; }

protected:
    Step wants(Step step)
    {
        m_wantsWrite = step == Step::WantWrite;
        return step;
    }

private:
    bool m_wantsWrite = false;
};

// The plain socket: recv, sendmsg and sendfile on a non-blocking descriptor
// that the connection owns.
class PlainSocket final : public ByteStream {
public:
    explicit PlainSocket(int fd) : m_fd(fd) {}
    Step read(std::span<char> into, size_t& count) override;
    // Whether a byte waits to be read, without taking it.
    Step peek();
    Step write(std::span<const std::string_view> parts, bool more, size_t& written) override;
    Step sendFile(int file, uint64_t& offset, uint64_t& length) override;
    void push() override;
    int fd() const { return m_fd; }

private:
    // One recv with flags, again after a signal.
    Step receive(char* into, size_t size, int flags, size_t& count);

    int m_fd;
};

// Blocked: nothing more can be done until the socket is ready. More: the
// connection had its share of the loop for now; bytes may still be waiting.
enum class Progress { Done, Blocked, More, Failed };

// Reads what has arrived and feeds it to the handler; Done once the request
// is complete (or refused), Blocked when everything that arrived is read,
// Failed when the peer closed or reset. The loop registers sockets
// edge-triggered, so a reader waits for readiness only after Blocked, never
// after More. following receives what the arrival that completed the
// request held past the request's end (InterpretOutcome.h): the start of
// whatever the client sends next, never part of this request.
Progress readArrivals(ByteStream& stream, ClsHttp& handler, int maxReads, std::string& following);

// Feeds a new request the bytes that came behind the one before it (a
// pipelining client's), keeping in following what lies past this one too.
// Done when they hold the whole request; More when it needs what is still
// on the wire.
Progress feedFollowing(ClsHttp& handler, std::string& following);

// Sends as much of the head and of a body without a filter as the socket
// takes now. sent counts the bytes of the head and then the body that went
// out, from one call to the next. pushEnd: the answer's last bytes leave at
// once (the connection stays open); otherwise they wait for the close that
// follows, so they and the FIN leave as one segment.
Progress pushResponse(ByteStream& stream, const Response& response, uint64_t& sent, ServerCounters& counters,
                      bool pushEnd);

// Reads and throws away what the peer sent, up to the point where nothing is
// left: true when that point was reached with the connection still open,
// false once the peer closed or failed.
bool drainedAndOpen(ByteStream& stream);

// Reads what the peer sends while its request is being answered (a next
// request) into kept, up to room bytes: Blocked when nothing more has
// arrived, Done when kept is full (what else came stays on the wire),
// Failed once the peer closed or failed.
Progress keepArrivals(ByteStream& stream, std::string& kept, size_t room);

}  // namespace nimbra
