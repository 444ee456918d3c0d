#include "PemFiles.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "Diagnostics.h"
#include "FileText.h"

namespace nimbra::tls {

namespace {

std::string quoted(const std::string& path) { return "“" + path + "”"; }

std::optional<std::string> readPem(const std::string& path, const char* what, std::string* error)
{
    std::optional<std::string> text = platform::readFileText(path);
    if (!text)
        platform::failWith(error, std::string("无法读取") + what + " " + quoted(path) + "：" +
                                      platform::systemReason(errno) + "。");
    return text;
}

// The links from the key's certificate up: each next one is the issuer of
// the one before it, as far as the file holds them.
std::vector<CertificatePtr> chainFrom(std::vector<CertificatePtr> certificates, size_t leaf)
{
    std::vector<CertificatePtr> chain;
    chain.push_back(std::move(certificates[leaf]));
    certificates.erase(certificates.begin() + static_cast<long>(leaf));
    for (bool linked = true; linked && !certificates.empty();) {
        linked = false;
        X509* last = chain.back().get();
        if (X509_check_issued(last, last) == X509_V_OK)
            break;  // self-signed: nothing above it
        for (auto it = certificates.begin(); it != certificates.end(); ++it) {
            if (X509_check_issued(it->get(), last) == X509_V_OK) {
                chain.push_back(std::move(*it));
                certificates.erase(it);
                linked = true;
                break;
            }
        }
    }
    return chain;
}

bool isProtectedKey(std::string_view pem)
{
    return pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos
           || pem.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

}  // namespace

std::optional<TlsCredential> loadPemCredential(const std::string& chainFile, const std::string& keyFile,
                                               std::string* error)
{
    const std::optional<std::string> chainText = readPem(chainFile, "证书文件", error);
    if (!chainText)
        return std::nullopt;
    const std::optional<std::string> keyText = readPem(keyFile, "私钥文件", error);
    if (!keyText)
        return std::nullopt;
    std::optional<std::vector<CertificatePtr>> certificates = certificatesOfPem(*chainText);
    if (!certificates) {
        platform::failWith(error, "证书文件 " + quoted(chainFile) + " 中有一个证书已损坏，无法读取（"
                                      + takeOpenSslErrors() + "）。");
        return std::nullopt;
    }
    if (certificates->empty()) {
        platform::failWith(error, "证书文件 " + quoted(chainFile)
                                      + " 中没有 PEM 格式的证书（以“-----BEGIN CERTIFICATE-----”开始的一段）。");
        return std::nullopt;
    }
    TlsCredential credential;
    credential.key = keyOfPem(*keyText);
    takeOpenSslErrors();
    if (!credential.key) {
        platform::failWith(error, isProtectedKey(*keyText)
                                      ? "私钥文件 " + quoted(keyFile) + " 受口令保护；服务器无法输入口令，请使用没有口令的私钥。"
                                      : "私钥文件 " + quoted(keyFile) + " 中没有 PEM 格式的私钥（以“-----BEGIN PRIVATE KEY-----”等开始的一段）。");
        return std::nullopt;
    }
    for (size_t i = 0; i < certificates->size(); ++i) {
        if (X509_check_private_key((*certificates)[i].get(), credential.key.get()) == 1) {
            takeOpenSslErrors();
            credential.chain = chainFrom(std::move(*certificates), i);
            return credential;
        }
    }
    takeOpenSslErrors();
    platform::failWith(error, "私钥文件 " + quoted(keyFile) + " 与证书文件 " + quoted(chainFile)
                                  + " 中的证书不匹配：没有一个证书属于这个私钥。");
    return std::nullopt;
}

}  // namespace nimbra::tls
