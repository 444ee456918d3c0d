#pragma once
// A local authority in a fresh folder, and its certificate for a machine
// named "nimbra-box" with one IPv4 and one IPv6 LAN address, for the tests
// of the HTTPS component.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "CertificateNames.h"
#include "LocalAuthority.h"
#include "TlsContext.h"
#include "TestEnvironment.h"

namespace nimbra::tls::testing {

inline const std::string kHost = "nimbra-box";
inline const std::vector<platform::LanAddress> kAddresses = {{"192.168.1.20", false, "wlan0"},
                                                             {"fd00::5", true, "wlan0"}};
constexpr std::time_t kDay = 24 * 60 * 60;

class TlsFixture : public ::testing::Test {
protected:
    LocalAuthority makeAuthority(std::time_t when)
    {
        std::string error;
        std::optional<LocalAuthority> made =
            LocalAuthority::openOrCreate(folder, authorityNameFor("ana", kHost, when), when, &error);
        if (!made)
            ADD_FAILURE() << error;
        return std::move(made).value();
    }
    LocalAuthority makeAuthority() { return makeAuthority(now); }
    ServerIssue issue(const LocalAuthority& authority, const std::vector<platform::LanAddress>& addresses,
                      std::time_t when)
    {
        std::string error;
        std::optional<ServerIssue> issued =
            authority.serverCredential(namesForMachine(kHost, addresses), kHost, when, &error);
        if (!issued)
            ADD_FAILURE() << error;
        return std::move(issued).value();
    }
    ServerIssue issue(const LocalAuthority& authority) { return issue(authority, kAddresses, now); }
    std::string file(std::string_view name) const { return folder + std::string(name); }

    testing_support::IsolatedEnvironment env;
    std::string folder = env.path("app/") + std::string(kAuthorityFolder);
    std::time_t now = std::time(nullptr);
};

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// A server context with a certificate its own fresh authority issued, and a
// client context that trusts that authority alone.
class TlsPeersFixture : public TlsFixture {
protected:
    TlsPeersFixture()
    {
        const LocalAuthority authority = makeAuthority();
        std::string error;
        server = makeServerContext(issue(authority).credential, &error);
        EXPECT_TRUE(server) << error;
        client.reset(SSL_CTX_new(TLS_client_method()));
        SSL_CTX_set_verify(client.get(), SSL_VERIFY_PEER, nullptr);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(client.get()), authority.certificate());
    }

    ContextPtr server;
    ContextPtr client;
};

}  // namespace nimbra::tls::testing
