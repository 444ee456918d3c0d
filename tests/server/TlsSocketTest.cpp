// The connection's byte stream over TLS: an answer pushed through a
// TlsSocket whose socket takes only a few kilobytes at a time, so writes stop
// part-way again and again, must arrive whole and each byte once; bytes read
// from the socket and not yet handed over are held, and a closed connection
// says so.
#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <functional>
#include <thread>

#include "FileText.h"
#include "SocketIo.h"
#include "TlsContext.h"
#include "TlsFixture.h"
#include "TlsSocket.h"
#include "UniqueFd.h"

namespace nimbra::tls::testing {
namespace {

using Step = ByteStream::Step;

// A socket pair whose buffers hold little; the server's end does not block,
// the client's waits at most ten seconds for anything.
struct NarrowPair {
    // The UniqueFds own both ends from the moment socketpair returns, so they close when the pair
    // goes out of scope. The small buffers narrow only the server-to-client direction, the one the
    // answers travel.
    NarrowPair()
    {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        server.reset(pair[0]);
        client.reset(pair[1]);
        ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
        const int small = 4096;
        ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // These timeouts bound the client thread's blocking OpenSSL calls, so a stalled server
        // ends the read instead of hanging the test.
        const timeval limit{10, 0};
        ::setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(pair[1], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    platform::UniqueFd server;
    platform::UniqueFd client;
};

// Waits, as the connection would, for what the stream's last step wanted.
bool waitFor(const ByteStream& stream, int fd)
{
    // The direction comes from the stream's own wantsWrite rather than from the step's return
    // value. poll returning 0 after 10000 ms, or failing, gives false.
    pollfd ready{fd, static_cast<short>(stream.wantsWrite() ? POLLOUT : POLLIN), 0};
    return ::poll(&ready, 1, 10000) == 1;
}

// Repeats step while it returns WantRead or WantWrite, waiting on the socket between calls; any
// other step is returned as it is, and ten quiet seconds give Failed.
Step drive(ByteStream& stream, int fd, const std::function<Step()>& step)
{
    for (;;) {
        const Step done = step();
        if (done != Step::WantRead && done != Step::WantWrite)
            return done;
        if (!waitFor(stream, fd))
            return Step::Failed;
    }
}

class TlsSocketTest : public TlsPeersFixture {
protected:
    // The client: its handshake, then `send`, then it reads slowly (small
    // reads) until the server's close_notify.
    std::thread reader(int fd, std::string send, std::string& received)
    {
        return std::thread([this, fd, send = std::move(send), &received] {
            // The unique_ptr with SslFree releases the client's SSL when the thread body returns,
            // on every path.
            std::unique_ptr<SSL, SslFree> ssl(SSL_new(client.get()));
            SSL_set_fd(ssl.get(), fd);
            // The server's certificate must name localhost, or SSL_connect fails and received
            // stays empty, which the size check then reports.
            SSL_set1_host(ssl.get(), "localhost");
            if (SSL_connect(ssl.get()) != 1)
                return;
            if (!send.empty() && SSL_write(ssl.get(), send.data(), static_cast<int>(send.size())) <= 0)
                return;
            char buffer[1000];
            // Reading stops at the first SSL_read that returns zero or less, whether on
            // close_notify or on end of stream. ERR_clear_error then empties this thread's OpenSSL
            // error queue, which that last call may have filled.
            for (int got; (got = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0;)
                received.append(buffer, static_cast<size_t>(got));
            ERR_clear_error();
        });
    }
};

// Byte i is i * step % 251; for step 131, byte 2 is 262 % 251 = 11. A byte lost, repeated or
// shifted therefore breaks the comparison.
std::string counting(size_t size, unsigned step)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * step % 251);
    return bytes;
}

TEST_F(TlsSocketTest, AnAnswerArrivesWholeAndOnceThoughEveryWriteStopsPartWay)
{
    struct Case {
        const char* name;
        size_t memoryBytes;
        size_t fileBytes;
    };
    // The rows cover a body that shares one record with the head (700 bytes), one spread over many
    // records (200 KiB + 3), a head with no body, and a file body of 1 MiB + 5 starting at byte 9.
    const Case cases[] = {
        {"a head and a short body, joined", 700, 0},
        {"a head and a body of many records", 200 * 1024 + 3, 0},
        {"a head alone", 0, 0},
        {"a head and a file from an offset", 0, 1024 * 1024 + 5},
    };
    const std::string path = env.path("body.bin");
    // Two megabytes cover the file row: offset 9 plus 1 MiB + 5 bytes stays inside the content.
    const std::string content = counting(2 * 1024 * 1024, 131);
    testing_support::writeFile(path, content);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NarrowPair ends;
        std::string received;
        std::thread peer = reader(ends.client.get(), "", received);
        TlsSocket stream(server.get(), ends.server.get());
        // begin completes only while the reader thread runs its side of the handshake, so the
        // thread must be started first.
        ASSERT_EQ(drive(stream, ends.server.get(), [&] { return stream.begin(); }), Step::Done);

        Response response;
        // In each row one of the two sizes is zero, so the sum is the body's length.
        response.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.memoryBytes + c.fileBytes) + "\r\n\r\n";
        std::string expected = response.head;
        if (c.fileBytes > 0) {
            constexpr uint64_t kFrom = 9;
            // The body reads `length` bytes of the shared descriptor starting at `offset`;
            // expected gets the same slice of content.
            response.body.file = std::make_shared<const platform::UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            response.body.offset = kFrom;
            response.body.length = c.fileBytes;
            expected += content.substr(kFrom, c.fileBytes);
        } else {
            response.body.bytes = counting(c.memoryBytes, 7);
            response.body.length = c.memoryBytes;
            expected += response.body.bytes;
        }
        ServerCounters counters;
        // sent carries over between calls, so each pushResponse resumes where the last one
        // stopped; Blocked means wait for the socket and call again.
        uint64_t sent = 0;
        Progress progress = Progress::Blocked;
        int waits = 0;
        while ((progress = pushResponse(stream, response, sent, counters, true)) == Progress::Blocked) {
            ++waits;
            ASSERT_TRUE(waitFor(stream, ends.server.get()));
        }
        EXPECT_EQ(progress, Progress::Done);
        EXPECT_EQ(sent, expected.size());
        // end and then SHUT_WR let the reader's SSL_read loop finish, so join returns.
        stream.end();
        ::shutdown(ends.server.get(), SHUT_WR);
        peer.join();
        EXPECT_EQ(received.size(), expected.size());
        // EXPECT_TRUE over == reports one line on a mismatch instead of printing two bodies of up
        // to a megabyte.
        EXPECT_TRUE(received == expected) << "the answer differs";
        // Only answers over 64 KiB must have blocked, since smaller ones can fit in the socket
        // buffers.
        if (expected.size() > 64 * 1024) {
            EXPECT_GT(waits, 0) << "the socket was to take only part of the answer at a time";
        }
    }
}

TEST_F(TlsSocketTest, BytesReadFromTheSocketButNotHandedOverAreHeldAndAClosedConnectionSaysSo)
{
    NarrowPair ends;
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(client.get()));
    SSL_set_fd(ssl.get(), ends.client.get());
    SSL_set1_host(ssl.get(), "localhost");
    // The client's SSL_connect blocks, so it runs in a thread while the server's handshake is
    // driven here.
    std::thread handshake([&] { EXPECT_EQ(SSL_connect(ssl.get()), 1); });
    TlsSocket stream(server.get(), ends.server.get());
    ASSERT_EQ(drive(stream, ends.server.get(), [&] { return stream.begin(); }), Step::Done);
    handshake.join();

    EXPECT_FALSE(stream.holdsBytes()) << "nothing was sent";
    // The 18-byte request goes out as one record.
    ASSERT_EQ(SSL_write(ssl.get(), "GET / HTTP/1.1\r\n\r\n", 18), 18);
    std::array<char, 64> bytes{};
    size_t count = 0;
    // A 4-byte span takes "GET " and leaves the other 14 bytes of the record inside the stream,
    // where polling the socket would not see them.
    ASSERT_EQ(drive(stream, ends.server.get(), [&] { return stream.read(std::span(bytes.data(), 4), count); }),
              Step::Done);
    EXPECT_EQ(std::string_view(bytes.data(), count), "GET ");
    EXPECT_TRUE(stream.holdsBytes()) << "the record's rest waits in the stream, not on the socket";
    // Called without drive: the held bytes must come back Done at once, with no wait on the
    // socket.
    ASSERT_EQ(stream.read(bytes, count), Step::Done);
    EXPECT_EQ(std::string_view(bytes.data(), count), "/ HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(stream.holdsBytes());

    // A return of 0 means close_notify was sent and the server's has not yet been seen; the
    // server's next read must report Closed.
    ASSERT_EQ(SSL_shutdown(ssl.get()), 0);
    EXPECT_EQ(drive(stream, ends.server.get(), [&] { return stream.read(bytes, count); }), Step::Closed);
}

}  // namespace
}  // namespace nimbra::tls::testing
