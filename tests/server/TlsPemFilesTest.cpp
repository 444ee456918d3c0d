/*
 * Checks loadPemCredential, which reads a chain file and a key file into a TlsCredential or
 * explains why it cannot. The fixture issues a leaf from a fresh local authority and keeps the PEM
 * texts and SHA-256 fingerprints of leaf, key and root. Each case writes some mix of them into
 * files with put, then compares the loaded chain by fingerprints, leaf first, or checks which
 * files the error message quotes.
 */
#include <openssl/pem.h>
#include <sys/stat.h>

#include <functional>

#include "PemFiles.h"
#include "TlsFixture.h"

namespace nimbra::tls::testing {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

// Writes the key as encrypted PKCS#8 PEM under AES-256-CBC with a fixed passphrase, so the loader
// meets a key it cannot open without one.
std::string protectedPem(EVP_PKEY* key)
{
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, const_cast<char*>("secret"));
    char* data = nullptr;
    // BIO_get_mem_data gives the buffer's length; the string copies the bytes before the BIO is
    // freed.
    const long length = BIO_get_mem_data(out, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(out);
    return pem;
}

// An administrator's files: the machine's certificate as an administrator
// would have it (here from a local authority), its key, and the authority's
// certificate to chain it to.
class PemFilesTest : public TlsFixture {
protected:
    PemFilesTest()
    {
        const LocalAuthority authority = makeAuthority();
        const ServerIssue issued = issue(authority);
        leafPem = pemOf(issued.credential.chain[0].get());
        keyPem = pemOf(issued.credential.key.get());
        rootPem = authority.certificatePem();
        leafFingerprint = sha256Fingerprint(issued.credential.chain[0].get());
        rootFingerprint = authority.fingerprint();
    }
    // Writes text to a file in the isolated environment and returns its path; cases reuse names
    // such as chain.pem.
    std::string put(const std::string& name, const std::string& text)
    {
        const std::string path = env.path(name);
        writeFile(path, text);
        return path;
    }
    // Fingerprints in chain order, so the comparison also checks that the leaf comes first.
    std::vector<std::string> fingerprintsOf(const TlsCredential& credential)
    {
        std::vector<std::string> out;
        for (const CertificatePtr& certificate : credential.chain)
            out.push_back(sha256Fingerprint(certificate.get()));
        return out;
    }

    std::string leafPem, keyPem, rootPem, leafFingerprint, rootFingerprint;
};

TEST_F(PemFilesTest, AChainAndItsKeyAreTakenInAnyOrderAndInOneFile)
{
    struct Case {
        const char* name;
        std::string chain;
        std::string key;  // "" : the key is in the chain's file
    };
    const KeyPtr otherKey = newKey();
    // An authority certificate under another key, linked to neither the leaf nor the root.
    const std::string unrelated =
        pemOf(makeAuthorityCertificate(otherKey.get(), authorityNameFor("bo", "elsewhere", now), now).get());
    // Whatever the order or extras, the loaded chain must be leaf then root; an empty key passes
    // the chain's file for both paths.
    const Case cases[] = {
        {"the certificate, then its issuer", leafPem + rootPem, keyPem},
        {"the issuer first is put right", rootPem + leafPem, keyPem},
        {"a certificate of no link is left out", rootPem + unrelated + leafPem, keyPem},
        {"the key in the chain's file", keyPem + leafPem + rootPem, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string chain = put("chain.pem", c.chain);
        const std::string key = c.key.empty() ? chain : put("key.pem", c.key);
        std::string error;
        const std::optional<TlsCredential> credential = loadPemCredential(chain, key, &error);
        ASSERT_TRUE(credential) << error;
        EXPECT_EQ(fingerprintsOf(*credential), (std::vector<std::string>{leafFingerprint, rootFingerprint}));
    }
}

TEST_F(PemFilesTest, EachWayThePairCannotServeIsSaidWithTheFileItConcerns)
{
    struct Case {
        const char* name;
        std::function<std::string()> chain;  // the chain file's path
        std::function<std::string()> key;
        std::vector<std::string> said;  // in the message, besides the named file
        bool namesChain;
        bool namesKey;
    };
    // namesChain and namesKey say which paths the message must quote; a key matching no
    // certificate concerns both files. The English phrases are the system's error texts, so the
    // message must carry why the read failed.
    const Case cases[] = {
        {"a chain file that is not there", [&] { return env.path("missing.pem"); },
         [&] { return put("key.pem", keyPem); }, {"无法读取证书文件", "No such file or directory"}, true, false},
        {"a key file that is a folder", [&] { return put("chain.pem", leafPem); },
         [&] {
             ::mkdir(env.path("keys").c_str(), 0700);
             return env.path("keys");
         },
         {"无法读取私钥文件", "Is a directory"}, false, true},
        {"garbage instead of PEM", [&] { return put("chain.pem", "GET / HTTP/1.1\r\n\r\n"); },
         [&] { return put("key.pem", keyPem); }, {"没有 PEM 格式的证书"}, true, false},
        {"a certificate block that is damaged",
         [&] { return put("chain.pem", "-----BEGIN CERTIFICATE-----\nMIIB!!not base64!!\n-----END CERTIFICATE-----\n"); },
         [&] { return put("key.pem", keyPem); }, {"已损坏"}, true, false},
        {"a key file without a key", [&] { return put("chain.pem", leafPem); },
         [&] { return put("key.pem", rootPem); }, {"没有 PEM 格式的私钥"}, false, true},
        {"a key protected by a passphrase", [&] { return put("chain.pem", leafPem); },
         [&] { return put("key.pem", protectedPem(keyOfPem(keyPem).get())); }, {"受口令保护"}, false, true},
        {"a key that belongs to no certificate of the chain", [&] { return put("chain.pem", leafPem + rootPem); },
         [&] { return put("key.pem", pemOf(newKey().get())); }, {"不匹配"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The path functions run inside the loop, so each case's files are written just before it
        // is checked.
        const std::string chain = c.chain();
        const std::string key = c.key();
        std::string error;
        EXPECT_FALSE(loadPemCredential(chain, key, &error));
        for (const std::string& words : c.said)
            EXPECT_NE(error.find(words), std::string::npos) << error;
        // Two-sided: a file the case does not concern must not be quoted either.
        EXPECT_EQ(error.find("“" + chain + "”") != std::string::npos, c.namesChain) << error;
        EXPECT_EQ(error.find("“" + key + "”") != std::string::npos, c.namesKey) << error;
    }
}

}  // namespace
}  // namespace nimbra::tls::testing
