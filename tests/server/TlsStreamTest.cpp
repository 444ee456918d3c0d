/*
 * Drives a TlsStream through a handshake, a read, writes, a file sent from an offset, and a
 * shutdown, on the server's non-blocking end, while a client thread makes blocking OpenSSL calls
 * bounded by ten-second socket timeouts. Ends come from a Unix socket pair or from a TCP
 * connection over the loopback. drive repeats a step and polls for whatever the step asked, until
 * it returns something else. The fixture supplies the server and client contexts and the test
 * folder. Hostile or broken clients must end the handshake with Failed or Closed, and a shutdown
 * after that must return Done at once.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <functional>
#include <thread>

#include "FileText.h"
#include "TlsContext.h"
#include "TlsFixture.h"
#include "TlsStream.h"
#include "UniqueFd.h"

namespace nimbra::tls::testing {
namespace {

using Step = TlsStream::Step;

// Two ends of a connection: over the machine's loopback (where the kernel
// may take TLS over) or a socket pair (where it never can). The server's end
// does not block; the client's does, with a bound on every wait.
struct Ends {
    platform::UniqueFd server;
    platform::UniqueFd client;
};

// Ten-second receive and send timeouts bound each blocking call the client thread makes on this
// descriptor.
void boundWaits(int fd)
{
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// pair[0] becomes the server's non-blocking end; pair[1] stays blocking for the client, with
// bounded waits.
Ends socketPair()
{
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Ends ends{platform::UniqueFd(pair[0]), platform::UniqueFd(pair[1])};
    ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
    boundWaits(pair[1]);
    return ends;
}

// The address is zeroed, so its port is 0 and bind takes any free port. getsockname writes the
// chosen port back into address for connect. The backlog of 1 is enough for the single client.
// accept4 makes the server's end non-blocking. The listener closes on return, and the accepted
// connection is unaffected.
Ends loopback()
{
    platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    Ends ends;
    ends.client.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(ends.client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ends.server.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    boundWaits(ends.client.get());
    return ends;
}

// Calls step until it neither reads nor writes, waiting for the socket as
// a connection would; gives up (Failed) when the socket stays quiet for
// ten seconds.
Step drive(int fd, const std::function<Step()>& step)
{
    for (;;) {
        const Step done = step();
        if (done != Step::WantRead && done != Step::WantWrite)
            return done;
        // The poll direction follows the step's own return value.
        pollfd ready{fd, static_cast<short>(done == Step::WantRead ? POLLIN : POLLOUT), 0};
        if (::poll(&ready, 1, 10000) != 1)
            return Step::Failed;
    }
}

class StreamTest : public TlsPeersFixture {
protected:
    StreamTest()
    {
        // The list is in the length-prefixed form SSL_CTX_set_alpn_protos takes; sizeof minus one
        // leaves out the literal's terminating NUL.
        static const unsigned char http11[] = "\x08http/1.1";
        SSL_CTX_set_alpn_protos(client.get(), http11, sizeof http11 - 1);
    }

    // A browser on the client's end: sends request, reads everything until
    // the server's close_notify.
    std::thread browser(int fd, std::string request, std::string& received)
    {
        // A failed connect or write returns at once and leaves received empty, which the body
        // comparison then reports.
        return std::thread([this, fd, request = std::move(request), &received] {
            std::unique_ptr<SSL, SslFree> ssl(SSL_new(client.get()));
            SSL_set_fd(ssl.get(), fd);
            SSL_set1_host(ssl.get(), "localhost");
            if (SSL_connect(ssl.get()) != 1 || SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) <= 0)
                return;
            char buffer[65536];
            for (int got; (got = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0;)
                received.append(buffer, static_cast<size_t>(got));
            ERR_clear_error();
        });
    }

    // The server's side of one request: handshake, the request, a head and
    // `length` bytes of `file` from `offset`.
    void serve(int fd, int file, uint64_t offset, uint64_t length, bool& kernelSent)
    {
        TlsStream stream(server.get(), fd);
        ASSERT_EQ(drive(fd, [&] { return stream.handshake(); }), Step::Done) << stream.failure();
        // The client offers only http/1.1, so that must be the protocol chosen.
        EXPECT_EQ(stream.protocol(), "TLSv1.3");
        EXPECT_EQ(stream.alpn(), "http/1.1");
        // The 25-byte request fits the 64-byte buffer, and the test expects all of it from one
        // read.
        std::string request(64, '\0');
        size_t count = 0;
        ASSERT_EQ(drive(fd, [&] { return stream.read(request, count); }), Step::Done);
        EXPECT_EQ(request.substr(0, count), "GET /big.bin HTTP/1.1\r\n\r\n");
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
        size_t written = 0;
        ASSERT_EQ(drive(fd, [&] { return stream.write(head, written); }), Step::Done);
        // Read after the head is written and before the file is sent, so it reflects the mode
        // sendFile will use.
        kernelSent = stream.kernelSends();
        // sendFile counts length down as bytes go out, so 0 afterwards means all of it was sent;
        // on the test's file that is 3 MiB + 7 − 5 bytes.
        ASSERT_EQ(drive(fd, [&] { return stream.sendFile(file, offset, length); }), Step::Done) << stream.failure();
        EXPECT_EQ(length, 0u);
        // shutdown sends the close_notify that ends the browser's read loop.
        EXPECT_EQ(drive(fd, [&] { return stream.shutdown(); }), Step::Done);
    }
};

TEST_F(StreamTest, AFileGoesOutWholeThroughTheKernelWhereItCanElseThroughACopyBuffer)
{
    // Three megabytes and a part record, every byte telling its position.
    std::string content(3 * 1024 * 1024 + 7, '\0');
    // Byte i is i * 131 % 251, so a misplaced or repeated byte changes the body.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 131 % 251);
    const std::string path = env.path("big.bin");
    testing_support::writeFile(path, content);
    const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Starting at byte 5 checks that the offset is honoured and not taken as zero.
    constexpr uint64_t kFrom = 5;

    for (const bool overLoopback : {false, true}) {
        SCOPED_TRACE(overLoopback ? "over the loopback" : "over a socket pair");
        Ends ends = overLoopback ? loopback() : socketPair();
        std::string received;
        std::thread peer = browser(ends.client.get(), "GET /big.bin HTTP/1.1\r\n\r\n", received);
        bool kernelSent = false;
        serve(ends.server.get(), file.get(), kFrom, content.size() - kFrom, kernelSent);
        ::shutdown(ends.server.get(), SHUT_WR);
        peer.join();
        // The body is everything after the head's first blank line.
        const size_t bodyAt = received.find("\r\n\r\n");
        ASSERT_NE(bodyAt, std::string::npos);
        EXPECT_TRUE(received.substr(bodyAt + 4) == content.substr(kFrom)) << "the body differs";
        // A Unix socket can never carry kernel TLS, so that case is asserted; over the loopback
        // either outcome is allowed and only printed.
        if (!overLoopback)
            EXPECT_FALSE(kernelSent) << "no kernel TLS on a Unix socket";
        else
            std::printf("kernel TLS over the loopback: %s\n", kernelSent ? "used (SSL_sendfile)" : "not offered");
    }
}

TEST_F(StreamTest, HostileClientsEndTheHandshakeInsteadOfHangingIt)
{
    struct Case {
        const char* name;
        std::function<void(int fd)> client;
        Step ends;
    };
    // Failed is expected where the client's bytes cannot begin a handshake or its version is
    // refused. Closed is expected where the client shuts its writing side before a full hello
    // arrives.
    const Case cases[] = {
        {"plain HTTP instead of a ClientHello",
         [](int fd) { (void)!::write(fd, "GET / HTTP/1.1\r\nHost: a\r\n\r\n", 27); }, Step::Failed},
        {"garbage bytes", [](int fd) { (void)!::write(fd, "\x16\x03\x01\x00\x05xxxxx", 10); }, Step::Failed},
        {"a client that leaves mid-record", [](int fd) { (void)!::write(fd, "\x16\x03\x01\x02\x00\x01", 6); },
         Step::Closed},
        {"a client that connects and leaves", [](int) {}, Step::Closed},
        {"a TLS 1.1 client",
         [](int fd) {
             SSL_CTX* old = SSL_CTX_new(TLS_client_method());
             // Security level 0 lets this context offer TLS 1.1 at all; the server must still turn
             // it down, so SSL_connect must not succeed.
             SSL_CTX_set_security_level(old, 0);
             SSL_CTX_set_min_proto_version(old, TLS1_1_VERSION);
             SSL_CTX_set_max_proto_version(old, TLS1_1_VERSION);
             SSL* ssl = SSL_new(old);
             SSL_set_fd(ssl, fd);
             EXPECT_NE(SSL_connect(ssl), 1);
             SSL_free(ssl);
             SSL_CTX_free(old);
             ERR_clear_error();
         },
         Step::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ends ends = socketPair();
        // Shutting the client's write half after each script lets the server see end of stream
        // instead of waiting ten seconds.
        std::thread peer([&] {
            c.client(ends.client.get());
            ::shutdown(ends.client.get(), SHUT_WR);
        });
        TlsStream stream(server.get(), ends.server.get());
        EXPECT_EQ(drive(ends.server.get(), [&] { return stream.handshake(); }), c.ends) << stream.failure();
        // Not driven: after a failed or closed handshake, shutdown must return Done on its first
        // call.
        EXPECT_EQ(stream.shutdown(), Step::Done) << "a broken connection says nothing more";
        peer.join();
    }
}

TEST_F(StreamTest, ThePeersCloseNotifyEndsReading)
{
    Ends ends = socketPair();
    std::thread peer([&] {
        std::unique_ptr<SSL, SslFree> ssl(SSL_new(client.get()));
        SSL_set_fd(ssl.get(), ends.client.get());
        if (SSL_connect(ssl.get()) == 1) {
            // One short write and then close_notify; the server must get "one" and then see
            // Closed.
            SSL_write(ssl.get(), "one", 3);
            SSL_shutdown(ssl.get());
        }
        ERR_clear_error();
    });
    TlsStream stream(server.get(), ends.server.get());
    ASSERT_EQ(drive(ends.server.get(), [&] { return stream.handshake(); }), Step::Done) << stream.failure();
    std::string received;
    char buffer[16];
    size_t count = 0;
    Step step;
    // Each Done appends one chunk of at most 16 bytes; the loop leaves on the first other step,
    // which must be Closed.
    while ((step = drive(ends.server.get(), [&] { return stream.read(buffer, count); })) == Step::Done)
        received.append(buffer, count);
    EXPECT_EQ(step, Step::Closed);
    EXPECT_EQ(received, "one");
    peer.join();
}

}  // namespace
}  // namespace nimbra::tls::testing
