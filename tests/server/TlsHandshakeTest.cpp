/*
 * Runs real TLS handshakes between a client configured per case and the server context that
 * makeServerContext builds from a leaf of a fresh local authority. connect joins the two over a
 * Unix socket pair. A thread on the server side accepts, reads a four-byte ping and answers pong,
 * and the client's view fills an Outcome once both ends are finished. The client context allows
 * every protocol and cipher, so any refusal seen comes from the server or from the client's
 * certificate check.
 */
#include <openssl/err.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <functional>
#include <thread>

#include "TlsContext.h"
#include "TlsFixture.h"
#include "UniqueFd.h"

namespace nimbra::tls::testing {
namespace {

using SslPtr = std::unique_ptr<SSL, SslFree>;
struct SessionFree {
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;

// How a client sets itself up for one connection.
struct Client {
    int minVersion = TLS1_2_VERSION;
    int maxVersion = 0;  // the library's highest
    bool trustsAuthority = true;
    std::string host = "localhost";  // checked against the certificate; an address when it parses as one
    std::string alpn{};              // wire form; "" offers none
    // A session from an earlier Outcome to offer again; the caller keeps it alive.
    SSL_SESSION* resume = nullptr;
};

struct Outcome {
    bool clientDone = false;
    bool serverDone = false;
    // Read from the client even after a failed handshake; it stays X509_V_OK when the handshake
    // failed before the certificate was checked.
    long verify = X509_V_OK;
    int version = 0;
    std::string cipher;
    std::string alpn;
    bool reused = false;
    SessionPtr session;  // the one the client may resume
};

// Both ends get a ten-second limit on blocking reads and writes.
void boundWaits(int fd)
{
    // A side that fails early must not leave the other waiting for ever.
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

class HandshakeTest : public TlsFixture {
protected:
    HandshakeTest()
    {
        const LocalAuthority authority = makeAuthority();
        authorityPem = authority.certificatePem();
        std::string error;
        server = makeServerContext(issue(authority).credential, &error);
        EXPECT_TRUE(server) << error;
    }

    ContextPtr clientContext(const Client& c)
    {
        ContextPtr context(SSL_CTX_new(TLS_client_method()));
        // Low enough that the client may offer what the server must refuse.
        SSL_CTX_set_security_level(context.get(), 0);
        SSL_CTX_set_cipher_list(context.get(), "ALL:@SECLEVEL=0");
        SSL_CTX_set_min_proto_version(context.get(), c.minVersion);
        SSL_CTX_set_max_proto_version(context.get(), c.maxVersion);
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        if (c.trustsAuthority) {
            // The authority is parsed again from its PEM, since the LocalAuthority object lived
            // only in the constructor.
            const auto authority = certificatesOfPem(authorityPem);
            X509_STORE_add_cert(SSL_CTX_get_cert_store(context.get()), (*authority)[0].get());
        }
        // No client cache: freeing the context would mark its sessions
        // spent, the one kept for the next connection among them.
        SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
        return context;
    }

    Outcome connect(const Client& c)
    {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        platform::UniqueFd serverEnd(pair[0]), clientEnd(pair[1]);
        boundWaits(pair[0]);
        boundWaits(pair[1]);
        Outcome out;
        // The thread writes only out.serverDone, and the join below comes before out is returned,
        // so that read follows the write.
        std::thread serving([&] {
            SslPtr ssl(SSL_new(server.get()));
            SSL_set_fd(ssl.get(), serverEnd.get());
            char request[4];
            out.serverDone = SSL_accept(ssl.get()) == 1 && SSL_read(ssl.get(), request, 4) == 4
                             && SSL_write(ssl.get(), "pong", 4) == 4;
            SSL_shutdown(ssl.get());
            ERR_clear_error();
        });
        const ContextPtr context = clientContext(c);
        SslPtr ssl(SSL_new(context.get()));
        SSL_set_fd(ssl.get(), clientEnd.get());
        SSL_set_tlsext_host_name(ssl.get(), c.host.c_str());
        // A host that parses as an IP address is checked as one; otherwise the call fails and it
        // is checked as a DNS name. SNI is sent either way.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), c.host.c_str()) != 1)
            SSL_set1_host(ssl.get(), c.host.c_str());
        if (!c.alpn.empty())
            SSL_set_alpn_protos(ssl.get(), reinterpret_cast<const unsigned char*>(c.alpn.data()),
                                static_cast<unsigned>(c.alpn.size()));
        if (c.resume)
            SSL_set_session(ssl.get(), c.resume);
        char answer[4];
        // Done only after a full ping and pong, so a server that aborts after its handshake still
        // counts as a failure.
        out.clientDone = SSL_connect(ssl.get()) == 1 && SSL_write(ssl.get(), "ping", 4) == 4
                         && SSL_read(ssl.get(), answer, 4) == 4 && std::memcmp(answer, "pong", 4) == 0;
        out.verify = SSL_get_verify_result(ssl.get());
        out.version = SSL_version(ssl.get());
        out.cipher = SSL_get_cipher_name(ssl.get());
        const unsigned char* alpn = nullptr;
        unsigned alpnLength = 0;
        SSL_get0_alpn_selected(ssl.get(), &alpn, &alpnLength);
        out.alpn.assign(reinterpret_cast<const char*>(alpn), alpnLength);
        out.reused = SSL_session_reused(ssl.get()) == 1;
        // SSL_get1_session takes a reference, so the session outlives this connection and its
        // context for a later resume.
        out.session.reset(SSL_get1_session(ssl.get()));
        if (!out.clientDone)
            ::shutdown(clientEnd.get(), SHUT_RDWR);  // the server stops waiting for the request
        SSL_shutdown(ssl.get());
        serving.join();
        // Errors left in this thread's queue by a failed case would otherwise show in the next
        // one.
        ERR_clear_error();
        return out;
    }

    std::string authorityPem;
    ContextPtr server;
};

// ALPN wire form: each name follows its length byte, 1+2 and 1+8, twelve bytes in all.
const std::string kOffersHttp11 = std::string("\x02h2\x08http/1.1", 12);
const std::string kOffersOnlyH2 = std::string("\x02h2", 3);

TEST_F(HandshakeTest, ClientsThatTrustTheAuthorityGetTls13OrTls12AndHttp11)
{
    struct Case {
        const char* name;
        Client client;
        int version;
        std::string alpn;
    };
    const Case cases[] = {
        {"a browser of today: TLS 1.3", {.alpn = kOffersHttp11}, TLS1_3_VERSION, "http/1.1"},
        {"a client at most at TLS 1.2", {.maxVersion = TLS1_2_VERSION, .alpn = kOffersHttp11}, TLS1_2_VERSION,
         "http/1.1"},
        {"a client without ALPN (curl --no-alpn)", {}, TLS1_3_VERSION, ""},
        {"by the machine's LAN address", {.host = "192.168.1.20"}, TLS1_3_VERSION, ""},
        {"by its IPv6 loopback address", {.host = "::1"}, TLS1_3_VERSION, ""},
        {"by its mDNS name", {.host = "nimbra-box.local"}, TLS1_3_VERSION, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = connect(c.client);
        EXPECT_TRUE(out.clientDone);
        EXPECT_TRUE(out.serverDone);
        EXPECT_EQ(out.verify, X509_V_OK) << X509_verify_cert_error_string(out.verify);
        EXPECT_EQ(out.version, c.version);
        EXPECT_EQ(out.alpn, c.alpn);
        // Under TLS 1.2 the negotiated cipher must appear in the server's list; TLS 1.3 suites are
        // not checked here.
        if (c.version == TLS1_2_VERSION) {
            EXPECT_NE(std::string(kIntermediateCiphers).find(out.cipher), std::string::npos) << out.cipher;
        }
    }
}

TEST_F(HandshakeTest, OldProtocolsWeakCiphersUntrustedNamesAndHttp2OnlyClientsAreRefused)
{
    struct Case {
        const char* name;
        Client client;
        long verify;  // what the client's check says (X509_V_OK: the handshake failed otherwise)
    };
    const Case cases[] = {
        {"TLS 1.1", {.minVersion = TLS1_1_VERSION, .maxVersion = TLS1_1_VERSION}, X509_V_OK},
        {"TLS 1.0", {.minVersion = TLS1_VERSION, .maxVersion = TLS1_VERSION}, X509_V_OK},
        {"a client that does not trust the authority", {.trustsAuthority = false},
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"a name the certificate does not hold", {.host = "example.com"}, X509_V_ERR_HOSTNAME_MISMATCH},
        {"an address the certificate does not hold", {.host = "192.168.1.21"}, X509_V_ERR_IP_ADDRESS_MISMATCH},
        {"an HTTP/2-only client", {.alpn = kOffersOnlyH2}, X509_V_OK},
    };
    // Both sides must fail; the server sees it either in its own handshake or when the client
    // shuts its socket.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = connect(c.client);
        EXPECT_FALSE(out.clientDone);
        EXPECT_FALSE(out.serverDone);
        EXPECT_EQ(out.verify, c.verify) << X509_verify_cert_error_string(out.verify);
    }
}

TEST_F(HandshakeTest, ASecondConnectionResumesTheSessionFromTheServersCache)
{
    for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
        SCOPED_TRACE(version == TLS1_3_VERSION ? "TLS 1.3" : "TLS 1.2");
        const Outcome first = connect({.maxVersion = version});
        ASSERT_TRUE(first.clientDone);
        EXPECT_FALSE(first.reused);
        if (version == TLS1_2_VERSION) {
            // The server sets SSL_OP_NO_TICKET, so a TLS 1.2 session has no ticket and resumption
            // must use its id in the server's cache.
            EXPECT_FALSE(SSL_SESSION_has_ticket(first.session.get())) << "found by its id in the server's cache";
        }
        // The client's own cache is off, so the session is offered only because it is passed in
        // here.
        const Outcome second = connect({.maxVersion = version, .resume = first.session.get()});
        EXPECT_TRUE(second.clientDone);
        EXPECT_TRUE(second.reused);
    }
}

TEST_F(HandshakeTest, TheContextAsksForKernelTlsAndNoTickets)
{
    const uint64_t options = SSL_CTX_get_options(server.get());
    EXPECT_TRUE(options & SSL_OP_ENABLE_KTLS);
    EXPECT_TRUE(options & SSL_OP_NO_TICKET);
    EXPECT_TRUE(options & SSL_OP_NO_RENEGOTIATION);
    EXPECT_FALSE(options & SSL_OP_CIPHER_SERVER_PREFERENCE) << "the client's preference, as Mozilla advises";
    EXPECT_EQ(SSL_CTX_get_min_proto_version(server.get()), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(server.get()), TLS1_3_VERSION);
}

}  // namespace
}  // namespace nimbra::tls::testing
