/*
 * Checks the local certificate authority and the server certificates it issues, mostly through the
 * fixture's makeAuthority and issue, which open or create the authority in the fixture's folder
 * and ask it for a server credential at a chosen time. Properties are read straight from the X509
 * objects with OpenSSL calls. Twice the openssl program at kOpenSsl is run, to compare
 * fingerprints and verify the chain as an outside tool does. Many tests call makeAuthority or
 * issue again on the same folder, so the later calls find the files the earlier ones wrote and
 * report whether anything was made anew.
 */
#include <openssl/bn.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include "ChildProgram.h"
#include "TlsFixture.h"

namespace nimbra::tls::testing {
namespace {

using testing_support::fileExists;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::writeFile;

// Run as a child process by runProgram, so these tests need the openssl binary at this fixed path.
constexpr const char* kOpenSsl = "/usr/bin/openssl";

// Returns the permission bits, failing the current test if stat fails; the 07777 mask drops the
// file-type bits, so a regular file with mode 0100600 reads as 0600.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// True only when the extension is present and marked critical; a negative index from
// X509_get_ext_by_NID means absent and short-circuits before X509_get_ext.
bool isCritical(X509* certificate, int nid)
{
    const int at = X509_get_ext_by_NID(certificate, nid, -1);
    return at >= 0 && X509_EXTENSION_get_critical(X509_get_ext(certificate, at)) == 1;
}

// Byte count of the serial as a big number, or -1 for a negative serial so any size check fails;
// BN_num_bytes counts no leading zero bytes, so 16 means the top byte is nonzero.
int serialBytes(X509* certificate)
{
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
    const int bytes = BN_is_negative(serial) ? -1 : BN_num_bytes(serial);
    BN_free(serial);
    return bytes;
}

class AuthorityTest : public TlsFixture {};

TEST_F(AuthorityTest, TheAuthorityIsAPrivateCaThatSignsCertificatesOnly)
{
    const LocalAuthority authority = makeAuthority();
    EXPECT_TRUE(authority.madeNow());
    X509* ca = authority.certificate();

    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file(kAuthorityKeyFile)), 0600u);
    // With the critical basic constraints and path length 0 below, the authority may sign server
    // certificates but no further authority.
    EXPECT_EQ(X509_check_ca(ca), 1);
    EXPECT_TRUE(isCritical(ca, NID_basic_constraints));
    EXPECT_EQ(X509_get_pathlen(ca), 0);
    EXPECT_TRUE(isCritical(ca, NID_key_usage));
    EXPECT_EQ(X509_get_key_usage(ca), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
    EXPECT_EQ(X509_check_issued(ca, ca), X509_V_OK) << "self-signed";
    EXPECT_EQ(X509_get_signature_nid(ca), NID_ecdsa_with_SHA256);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(ca)), 256);
    EXPECT_EQ(serialBytes(ca), 16);
    // Exact dates: the start is set back kBackdateSeconds from the issuing time and the end is
    // kAuthorityDays whole days after it, with the fixture's now passed in.
    EXPECT_EQ(notBeforeOf(ca), now - kBackdateSeconds);
    EXPECT_EQ(notAfterOf(ca), now + kAuthorityDays * kDay);
    EXPECT_EQ(commonNameOf(ca), "Nimbra 本地证书颁发机构 (nimbra-box)");
    // The certificate file holds exactly this certificate's PEM and nothing more.
    EXPECT_EQ(pemOf(ca), readFile(file(kAuthorityCertificateFile)));

    // What browsers show: SHA-256 over the DER, in colon-separated hex.
    const testing_support::ChildResult shown =
        runProgram(kOpenSsl, {"x509", "-in", file(kAuthorityCertificateFile), "-noout", "-fingerprint", "-sha256"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // openssl adds the prefix and a newline, so fingerprint() must be the bare colon-separated
    // hex.
    EXPECT_EQ(shown.out, "sha256 Fingerprint=" + authority.fingerprint() + "\n");
}

TEST_F(AuthorityTest, TheServerCertificateNamesThisMachineEverywayAndServesTlsOnly)
{
    const LocalAuthority authority = makeAuthority();
    const ServerIssue issued = issue(authority);
    EXPECT_TRUE(issued.issuedNow);
    // The chain holds the leaf alone; the authority's certificate is not sent with it.
    ASSERT_EQ(issued.credential.chain.size(), 1u);
    X509* leaf = issued.credential.chain[0].get();

    const CertificateNames expected{{"localhost", "nimbra-box", "nimbra-box.local"},
                                    {"127.0.0.1", "192.168.1.20", "::1", "fd00::5"}};
    EXPECT_EQ(namesOf(leaf), expected);
    EXPECT_EQ(X509_check_ca(leaf), 0);
    EXPECT_TRUE(isCritical(leaf, NID_key_usage));
    EXPECT_EQ(X509_get_key_usage(leaf), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
    EXPECT_EQ(X509_get_extended_key_usage(leaf), static_cast<uint32_t>(XKU_SSL_SERVER));
    EXPECT_EQ(notAfterOf(leaf), now + kServerDays * kDay);
    EXPECT_LE(notAfterOf(leaf) - notBeforeOf(leaf), 825 * kDay) << "Apple's limit for any server certificate";
    EXPECT_EQ(serialBytes(leaf), 16);
    EXPECT_EQ(modeOf(file(kServerKeyFile)), 0600u);

    // Host matching ignores case, so the upper-case name fits; names that only share a label or
    // suffix do not.
    for (const char* host : {"localhost", "nimbra-box", "NIMBRA-BOX.local"})
        EXPECT_EQ(X509_check_host(leaf, host, 0, 0, nullptr), 1) << host;
    for (const char* host : {"example.com", "nimbra-box.example", "box.local"})
        EXPECT_EQ(X509_check_host(leaf, host, 0, 0, nullptr), 0) << host;
    // Addresses compare as bytes, so fd00:0:0::5 matches the certificate's fd00::5 while
    // neighbouring addresses do not.
    for (const char* ip : {"127.0.0.1", "::1", "192.168.1.20", "fd00:0:0::5"})
        EXPECT_EQ(X509_check_ip_asc(leaf, ip, 0), 1) << ip;
    for (const char* ip : {"192.168.1.21", "10.0.0.1", "fd00::6"})
        EXPECT_EQ(X509_check_ip_asc(leaf, ip, 0), 0) << ip;
}

TEST_F(AuthorityTest, OpenSslVerifiesTheServerCertificateAgainstItsAuthorityAlone)
{
    issue(makeAuthority());
    // -x509_strict and -purpose sslserver also demand strict X.509 rules and a leaf fit for a TLS
    // server.
    const testing_support::ChildResult verified = runProgram(
        kOpenSsl, {"verify", "-CAfile", file(kAuthorityCertificateFile), "-purpose", "sslserver", "-x509_strict",
                   file(kServerCertificateFile)});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out, file(kServerCertificateFile) + ": OK\n");

    // Another installation's authority vouches for nothing of this one.
    testing_support::IsolatedEnvironment other;
    // A second authority in its own isolated folder has its own key, so it cannot have signed this
    // leaf.
    const std::string otherFolder = other.path("Https/");
    ASSERT_TRUE(LocalAuthority::openOrCreate(otherFolder, authorityNameFor("ana", kHost, now), now, nullptr));
    const testing_support::ChildResult refused = runProgram(
        kOpenSsl, {"verify", "-CAfile", otherFolder + std::string(kAuthorityCertificateFile), file(kServerCertificateFile)});
    EXPECT_NE(refused.exitCode, 0) << refused.out;
}

TEST_F(AuthorityTest, TheKeptCertificateServesUntilTheMachinesAddressesChange)
{
    const LocalAuthority authority = makeAuthority();
    const std::string first = sha256Fingerprint(issue(authority).credential.chain[0].get());

    const ServerIssue again = issue(authority);
    // Same names and a time well inside the validity: the stored leaf is loaded, not issued again.
    EXPECT_FALSE(again.issuedNow);
    EXPECT_EQ(sha256Fingerprint(again.credential.chain[0].get()), first);

    // Any change to the set of names, an added or a removed address, forces a new leaf.
    std::vector<platform::LanAddress> joined = kAddresses;
    joined.push_back({"10.8.0.2", false, "tun0"});
    const ServerIssue added = issue(authority, joined, now);
    EXPECT_TRUE(added.issuedNow) << "an address was added";
    EXPECT_EQ(X509_check_ip_asc(added.credential.chain[0].get(), "10.8.0.2", 0), 1);

    const ServerIssue left = issue(authority, {kAddresses[0]}, now);
    EXPECT_TRUE(left.issuedNow) << "an address went away";
    EXPECT_EQ(X509_check_ip_asc(left.credential.chain[0].get(), "fd00::5", 0), 0);

    // The next start of the program finds the same authority.
    const std::optional<LocalAuthority> reopened = LocalAuthority::open(folder, nullptr);
    ASSERT_TRUE(reopened);
    EXPECT_FALSE(reopened->madeNow());
    EXPECT_EQ(reopened->fingerprint(), authority.fingerprint());
    // The last issue stored a leaf for exactly kAddresses[0], so the reopened authority reuses it.
    EXPECT_FALSE(issue(*reopened, {kAddresses[0]}, now).issuedNow);
}

TEST_F(AuthorityTest, TheServerCertificateIsIssuedAgainNearItsEndOrWhenItIsNotYetValid)
{
    struct Case {
        const char* name;
        std::time_t laterBy;
        bool issuedAgain;
    };
    // The leaf ends kServerDays days after now, so the first case leaves kRenewBeforeDays + 1 days
    // to run and the second kRenewBeforeDays - 1.
    const Case cases[] = {
        {"a month and a day before its end it still serves", (kServerDays - kRenewBeforeDays - 1) * kDay, false},
        {"less than a month before its end it is replaced", (kServerDays - kRenewBeforeDays + 1) * kDay, true},
        {"after its end it is replaced", (kServerDays + 10) * kDay, true},
        {"a clock set back before its start replaces it", -2 * kDay, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every iteration reopens the same folder; removing the server certificate makes each case
        // start from a leaf issued at now.
        const LocalAuthority authority = makeAuthority();
        ::unlink(file(kServerCertificateFile).c_str());
        issue(authority);
        const std::time_t when = now + c.laterBy;
        const ServerIssue later = issue(authority, kAddresses, when);
        EXPECT_EQ(later.issuedNow, c.issuedAgain);
        EXPECT_GT(notAfterOf(later.credential.chain[0].get()) - when, kRenewBeforeDays * kDay);
    }
}

TEST_F(AuthorityTest, AnAuthorityNearItsEndIsReplacedAndItsCertificatesWithIt)
{
    const LocalAuthority old = makeAuthority();
    issue(old);

    // Never valid beyond the authority: within its last year, the server
    // certificate ends with it.
    const std::time_t lastYear = now + (kAuthorityDays - 100) * kDay;
    const ServerIssue capped = issue(old, kAddresses, lastYear);
    EXPECT_EQ(notAfterOf(capped.credential.chain[0].get()), notAfterOf(old.certificate()));

    // nearEnd leaves the old authority kRenewBeforeDays - 1 days, inside its renewal window, so
    // opening the same folder creates a new authority with a new key.
    const std::time_t nearEnd = now + (kAuthorityDays - kRenewBeforeDays + 1) * kDay;
    const LocalAuthority successor = makeAuthority(nearEnd);
    EXPECT_TRUE(successor.madeNow()) << "every device must trust the new one";
    EXPECT_NE(successor.fingerprint(), old.fingerprint());
    const ServerIssue reissued = issue(successor, kAddresses, nearEnd);
    EXPECT_TRUE(reissued.issuedNow) << "the old authority's certificate no longer fits";
    EXPECT_EQ(X509_check_issued(successor.certificate(), reissued.credential.chain[0].get()), X509_V_OK);
}

TEST_F(AuthorityTest, ADamagedAuthorityIsReportedByItsFileAndLeftAsItIs)
{
    struct Case {
        const char* name;
        std::string_view spoiled;  // the file named in the message
        void (*spoil)(const std::string& folder);
        const char* reason;
    };
    // Each case spoils one file of a sound authority; spoiled is the path the message must quote,
    // which for a foreign key is the certificate file.
    const Case cases[] = {
        {"a key that is no key", kAuthorityKeyFile,
         [](const std::string& f) { writeFile(f + std::string(kAuthorityKeyFile), "not a key\n"); }, "已损坏"},
        {"a certificate that went missing", kAuthorityCertificateFile,
         [](const std::string& f) { ::unlink((f + std::string(kAuthorityCertificateFile)).c_str()); }, "不见了"},
        {"a folder in the certificate's place", kAuthorityCertificateFile,
         [](const std::string& f) {
             const std::string path = f + std::string(kAuthorityCertificateFile);
             ::unlink(path.c_str());
             ::mkdir(path.c_str(), 0700);
         },
         "Is a directory"},
        {"the key of another authority", kAuthorityCertificateFile,
         [](const std::string& f) { writeFile(f + std::string(kAuthorityKeyFile), pemOf(newKey().get())); },
         "不匹配"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::IsolatedEnvironment place;
        folder = place.path("Https/");
        makeAuthority();
        c.spoil(folder);
        // The key text before the attempt, or empty when it is gone, to show afterwards that the
        // damaged files were not replaced.
        const std::string keyBefore = fileExists(file(kAuthorityKeyFile)) ? readFile(file(kAuthorityKeyFile)) : "";

        std::string error;
        EXPECT_FALSE(LocalAuthority::openOrCreate(folder, authorityNameFor("ana", kHost, now), now, &error));
        EXPECT_NE(error.find("“" + file(c.spoiled) + "”"), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // open, which never creates, must fail too and say why, unlike its silence for a folder
        // that was never made.
        EXPECT_FALSE(LocalAuthority::open(folder, &error));
        EXPECT_FALSE(error.empty());
        if (!keyBefore.empty()) {
            EXPECT_EQ(readFile(file(kAuthorityKeyFile)), keyBefore) << "nothing was replaced";
        }
    }
}

TEST_F(AuthorityTest, KeysAndTheFolderThatBecameReadableAreMadePrivateAgain)
{
    const LocalAuthority authority = makeAuthority();
    issue(authority);
    ::chmod(folder.c_str(), 0755);
    ::chmod(file(kAuthorityKeyFile).c_str(), 0644);
    ::chmod(file(kServerKeyFile).c_str(), 0640);

    // Opening the loosened folder again and asking for the leaf must restore owner-only modes
    // without making a new authority or leaf.
    const LocalAuthority reopened = makeAuthority();
    EXPECT_FALSE(reopened.madeNow());
    EXPECT_FALSE(issue(reopened).issuedNow);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file(kAuthorityKeyFile)), 0600u);
    EXPECT_EQ(modeOf(file(kServerKeyFile)), 0600u);
}

TEST(AuthorityNotMadeYet, OpeningFindsNothingAndSaysNothing)
{
    testing_support::IsolatedEnvironment env;
    std::string error;
    // A folder never made is not an error: nothing is returned, error stays empty and no folder is
    // created.
    EXPECT_FALSE(LocalAuthority::open(env.path("Https/"), &error));
    EXPECT_EQ(error, "");
    EXPECT_FALSE(fileExists(env.path("Https/")));
}

TEST(MachineNames, HoldTheLoopbacksTheHostAndItsMdnsNameAndEveryAddressOnce)
{
    struct Case {
        const char* name;
        std::string host;
        std::vector<platform::LanAddress> addresses;
        CertificateNames expected;
    };
    // The host is lower-cased and its first label gets .local; an underscore cannot appear in a
    // certificate's DNS name, so my_box leaves only localhost; addresses are compared in canonical
    // form, so fd00:0::5 and fd00::5 become one entry.
    const Case cases[] = {
        {"a plain host name", "Box", {}, {{"box", "box.local", "localhost"}, {"127.0.0.1", "::1"}}},
        {"a domain name gives its first label under .local",
         "box.home.arpa",
         {},
         {{"box.home.arpa", "box.local", "localhost"}, {"127.0.0.1", "::1"}}},
        {"a host name no certificate can carry is left out", "my_box", {}, {{"localhost"}, {"127.0.0.1", "::1"}}},
        {"addresses in their canonical form, each once",
         "box",
         {{"fd00:0::5", true, "eth0"}, {"fd00::5", true, "wlan0"}, {"127.0.0.1", false, "lo"}},
         {{"box", "box.local", "localhost"}, {"127.0.0.1", "::1", "fd00::5"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(namesForMachine(c.host, c.addresses), c.expected);
    }
}

}  // namespace
}  // namespace nimbra::tls::testing
