/*
 * Checks prepareHttps, which turns ServerSettings and a description of the machine into an
 * HttpsSetup or one error message. prepare clears the message and passes the fixture's app folder
 * and the time taken when the fixture was built, so calling it twice stands for two starts of the
 * program on the same files.
 */
#include <functional>

#include "HttpsSetup.h"
#include "TlsFixture.h"

namespace nimbra::tls::testing {
namespace {

using testing_support::fileExists;
using testing_support::writeFile;

// Every refusal begins with this text and is followed by its particular reason.
constexpr std::string_view kNotServed = "HTTPS 没有启动，网站仍以 HTTP 服务。";

class HttpsSetupTest : public TlsFixture {
protected:
    // HTTPS is on in every test; cases that reset the settings switch it on again.
    HttpsSetupTest() { settings.UseHttps = 1; }
    std::optional<HttpsSetup> prepare(const Machine& machine = {kHost, "ana", kAddresses})
    {
        error.clear();
        return prepareHttps(app, settings, machine, now, &error);
    }

    std::string app = env.path("app/");
    ServerSettings settings;
    std::string error;
};

TEST_F(HttpsSetupTest, TheFirstStartMakesTheAuthorityAndTheCertificateAndLaterStartsReuseThem)
{
    const std::optional<HttpsSetup> first = prepare();
    ASSERT_TRUE(first) << error;
    EXPECT_TRUE(first->context);
    EXPECT_TRUE(first->generated);
    EXPECT_TRUE(first->authorityMadeNow);
    EXPECT_TRUE(first->certificateIssuedNow);
    // The authority the setup made is found by a plain open under authorityFolderOf(app).
    const std::optional<LocalAuthority> kept = LocalAuthority::open(authorityFolderOf(app), nullptr);
    ASSERT_TRUE(kept);
    EXPECT_EQ(first->authorityFingerprint, kept->fingerprint());

    const std::optional<HttpsSetup> again = prepare();
    ASSERT_TRUE(again) << error;
    EXPECT_FALSE(again->authorityMadeNow);
    EXPECT_FALSE(again->certificateIssuedNow);
    EXPECT_EQ(again->authorityFingerprint, first->authorityFingerprint);
}

TEST_F(HttpsSetupTest, AMachineWithoutAHostNameStillGetsACertificateForItsLoopbacks)
{
    ASSERT_TRUE(prepare({"", "ana", {}})) << error;
    // Asking again with the names for no host and no address finds the stored leaf still fitting,
    // which shows the setup issued for exactly those names.
    const auto issued = LocalAuthority::open(authorityFolderOf(app), nullptr)
                            ->serverCredential(namesForMachine("", {}), "", now, nullptr);
    ASSERT_TRUE(issued);
    EXPECT_FALSE(issued->issuedNow) << "the one just made fits";
    EXPECT_EQ(commonNameOf(issued->credential.chain[0].get()), "localhost");
}

TEST_F(HttpsSetupTest, TheAdministratorsPairIsServedAndNoAuthorityIsMade)
{
    testing_support::IsolatedEnvironment elsewhere;
    const auto authority =
        LocalAuthority::openOrCreate(elsewhere.path("Https/"), authorityNameFor("ana", kHost, now), now, nullptr);
    ASSERT_TRUE(authority);
    const auto issued = authority->serverCredential(namesForMachine(kHost, {}), kHost, now, nullptr);
    ASSERT_TRUE(issued);
    // A pair made in another folder stands for the administrator's own files.
    settings.HttpsCert = elsewhere.path("Https/") + std::string(kServerCertificateFile);
    settings.HttpsKey = elsewhere.path("Https/") + std::string(kServerKeyFile);

    const std::optional<HttpsSetup> setup = prepare();
    ASSERT_TRUE(setup) << error;
    EXPECT_FALSE(setup->generated);
    EXPECT_EQ(setup->authorityFingerprint, "");
    // The authority folder under app is never even created.
    EXPECT_FALSE(fileExists(authorityFolderOf(app)));
}

TEST_F(HttpsSetupTest, SettingsThatCannotServeLeaveHttpsOffWithOneMessage)
{
    struct Case {
        const char* name;
        std::function<void(ServerSettings&)> set;
        std::string said;
    };
    const std::string broken = env.path("broken.pem");
    writeFile(broken, "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    const Case cases[] = {
        {"the HTTP port", [](ServerSettings& s) { s.HttpsPort = s.Port = 8080; }, "与 HTTP 端口相同"},
        {"a certificate without its key", [](ServerSettings& s) { s.HttpsCert = "/etc/site.pem"; }, "只指定了证书文件"},
        {"a key without its certificate", [](ServerSettings& s) { s.HttpsKey = "/etc/site.key"; }, "只指定了私钥文件"},
        {"a broken PEM file",
         [&](ServerSettings& s) {
             s.HttpsCert = broken;
             s.HttpsKey = broken;
         },
         "“" + broken + "”"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh ServerSettings per case keeps one case's fields out of the next.
        settings = ServerSettings{};
        settings.UseHttps = 1;
        c.set(settings);
        EXPECT_FALSE(prepare());
        EXPECT_TRUE(error.starts_with(kNotServed)) << error;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace nimbra::tls::testing
