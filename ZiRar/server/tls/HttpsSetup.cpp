#include "HttpsSetup.h"

#include "CertificateNames.h"
#include "Diagnostics.h"
#include "HttpsRoutes.h"
#include "LocalAuthority.h"
#include "PemFiles.h"
#include "TlsContext.h"

namespace nimbra::tls {

namespace {

std::optional<HttpsSetup> notServed(std::string* error, const std::string& why)
{
    platform::failWith(error, "HTTPS 没有启动，网站仍以 HTTP 服务。" + why);
    return std::nullopt;
}

std::optional<TlsCredential> generatedCredential(const std::string& appPath, const Machine& machine,
                                                 std::time_t now, HttpsSetup& setup, std::string* error)
{
    const std::optional<LocalAuthority> authority = LocalAuthority::openOrCreate(
        authorityFolderOf(appPath), authorityNameFor(machine.userName, machine.hostName, now), now, error);
    if (!authority)
        return std::nullopt;
    setup.authorityFingerprint = authority->fingerprint();
    setup.authorityMadeNow = authority->madeNow();
    std::optional<ServerIssue> issue = authority->serverCredential(namesForMachine(machine.hostName, machine.addresses),
                                                                   machine.hostName, now, error);
    if (!issue)
        return std::nullopt;
    setup.certificateIssuedNow = issue->issuedNow;
    return std::move(issue->credential);
}

}  // namespace

std::string authorityFolderOf(const std::string& appPath) { return appPath + std::string(kAuthorityFolder); }

std::optional<HttpsSetup> prepareHttps(const std::string& appPath, const ServerSettings& settings,
                                       const Machine& machine, std::time_t now, std::string* error)
{
    if (settings.HttpsPort == settings.Port)
        return notServed(error, "HTTPS 端口 " + std::to_string(settings.HttpsPort)
                                    + " 与 HTTP 端口相同；请在设置的“HTTPS”页中另选一个端口（通常是 443）。");
    if (settings.HttpsCert.empty() != settings.HttpsKey.empty())
        return notServed(error, "证书文件与私钥文件须同时指定；只指定了"
                                    + std::string(settings.HttpsCert.empty() ? "私钥文件" : "证书文件") + "。");
    HttpsSetup setup;
    setup.generated = settings.HttpsCert.empty();
    std::string why;
    std::optional<TlsCredential> credential = setup.generated
                                                  ? generatedCredential(appPath, machine, now, setup, &why)
                                                  : loadPemCredential(settings.HttpsCert, settings.HttpsKey, &why);
    if (credential)
        setup.context = makeServerContext(*credential, &why);
    if (!setup.context)
        return notServed(error, why);
    return setup;
}

}  // namespace nimbra::tls
