#include "TlsContext.h"

#include <cstring>

#include "Diagnostics.h"

namespace nimbra::tls {

namespace {

// "http/1.1" in ALPN's wire form: a length byte, then the name.
constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// A client that offers ALPN without HTTP/1.1 (an HTTP/2-only one) is
// refused with no_application_protocol, as RFC 7301 asks; one that offers
// no ALPN at all is served.
int selectHttp11(SSL*, const unsigned char** chosen, unsigned char* chosenLength, const unsigned char* offered,
                 unsigned int offeredLength, void*)
{
    unsigned char* selected = nullptr;
    if (SSL_select_next_proto(&selected, chosenLength, kHttp11, sizeof kHttp11, offered, offeredLength)
        != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *chosen = selected;
    return SSL_TLSEXT_ERR_OK;
}

bool setProtocols(SSL_CTX* context)
{
    return SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1
           && SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) == 1
           && SSL_CTX_set_cipher_list(context, kIntermediateCiphers) == 1
           && SSL_CTX_set_ciphersuites(context, kTls13Suites) == 1
           && SSL_CTX_set1_groups_list(context, kIntermediateGroups) == 1
           // DHE suites take the RFC 7919 group that fits the key's strength.
           && SSL_CTX_set_dh_auto(context, 1) == 1;
}

void setSessions(SSL_CTX* context)
{
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION
                                     | SSL_OP_ENABLE_KTLS);
    SSL_CTX_clear_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(context, kSessionCacheSize);
    SSL_CTX_set_timeout(context, kSessionSeconds);
    static constexpr unsigned char kSessionContext[] = "nimbra-https";
    SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
    // Idle persistent connections give their buffers back.
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    // A record is read with one receive, not its header and then its body;
    // what comes past it waits in the stream (TlsStream::holdsBytes).
    SSL_CTX_set_read_ahead(context, 1);
}

bool setCredential(SSL_CTX* context, const TlsCredential& credential)
{
    if (credential.chain.empty() || SSL_CTX_use_certificate(context, credential.chain[0].get()) != 1)
        return false;
    for (size_t i = 1; i < credential.chain.size(); ++i) {
        if (SSL_CTX_add1_chain_cert(context, credential.chain[i].get()) != 1)
            return false;
    }
    return SSL_CTX_use_PrivateKey(context, credential.key.get()) == 1 && SSL_CTX_check_private_key(context) == 1;
}

}  // namespace

ContextPtr makeServerContext(const TlsCredential& credential, std::string* error)
{
    ContextPtr context(SSL_CTX_new(TLS_server_method()));
    const bool made = context && setProtocols(context.get()) && setCredential(context.get(), credential);
    if (!made) {
        platform::failWith(error, "无法建立 HTTPS 的 TLS 设置：" + takeOpenSslErrors() + "。");
        return nullptr;
    }
    setSessions(context.get());
    SSL_CTX_set_alpn_select_cb(context.get(), selectHttp11, nullptr);
    return context;
}

}  // namespace nimbra::tls
