#include "LocalAuthority.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "Diagnostics.h"
#include "FileText.h"
#include "Paths.h"
#include "UniqueFd.h"

namespace nimbra::tls {

namespace {

constexpr long kDaySeconds = 24 * 60 * 60;

std::string quoted(const std::string& path) { return "“" + path + "”"; }

// One process at a time makes or replaces the folder's files; the lock goes
// with the descriptor.
class FolderTurn {
public:
    explicit FolderTurn(const std::string& folder)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd.valid()) {
            while (::flock(m_fd.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }

private:
    platform::UniqueFd m_fd;
};

// Replaced whole: a fresh file with exactly `mode` (whatever the umask),
// renamed over the old one once its bytes are on the disk.
bool keepFile(const std::string& path, std::string_view bytes, mode_t mode, std::string* error)
{
    const std::string folder = platform::folderPart(path);
    const std::optional<std::string> fresh =
        platform::writeFreshFile(folder, std::string_view(path).substr(folder.size()), bytes, mode, true);
    if (fresh && ::chmod(fresh->c_str(), mode) == 0 && ::rename(fresh->c_str(), path.c_str()) == 0)
        return true;
    const int reason = errno;
    if (fresh)
        ::unlink(fresh->c_str());
    return platform::failWith(error, "无法写入 " + quoted(path) + "：" + platform::systemReason(reason) + "。");
}

// A key file that became readable by others (copied, restored from a
// backup) is made private again before it is used.
void keepPrivate(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
        ::chmod(path.c_str(), 0600);
}

struct FileRead {
    std::optional<std::string> text;
    int error = 0;
    bool missing() const { return !text && error == ENOENT; }
};

FileRead readKept(const std::string& path)
{
    FileRead read;
    read.text = platform::readFileText(path, O_NOFOLLOW);
    read.error = read.text ? 0 : errno;
    return read;
}

struct KeptAuthority {
    KeyPtr key;
    CertificatePtr certificate;
};

std::string damaged(const std::string& file, const std::string& folder, const std::string& what)
{
    return "证书颁发机构的文件 " + quoted(file) + " " + what
           + "。各设备信任的正是这个证书颁发机构，所以它没有被替换；若要重新开始，请删除文件夹 " + quoted(folder)
           + "，之后在各设备上信任新生成的证书颁发机构。";
}

// Nothing with *why empty: no authority was made yet.
std::optional<KeptAuthority> loadAuthority(const std::string& folder, std::string* why)
{
    const std::string keyPath = folder + std::string(kAuthorityKeyFile);
    const std::string certificatePath = folder + std::string(kAuthorityCertificateFile);
    const FileRead key = readKept(keyPath);
    const FileRead certificate = readKept(certificatePath);
    if (key.missing() && certificate.missing())
        return std::nullopt;
    for (const auto& [path, read] : {std::pair{&keyPath, &key}, std::pair{&certificatePath, &certificate}}) {
        if (read->missing()) {
            platform::failWith(why, damaged(*path, folder, "不见了"));
            return std::nullopt;
        }
        if (!read->text) {
            platform::failWith(why, "无法读取证书颁发机构的文件 " + quoted(*path) + "："
                                        + platform::systemReason(read->error) + "。");
            return std::nullopt;
        }
    }
    KeptAuthority kept;
    kept.key = keyOfPem(*key.text);
    const auto certificates = certificatesOfPem(*certificate.text);
    if (certificates && !certificates->empty())
        kept.certificate.reset(X509_dup((*certificates)[0].get()));
    if (!kept.key || !kept.certificate || X509_check_private_key(kept.certificate.get(), kept.key.get()) != 1) {
        const std::string path = !kept.key ? keyPath : certificatePath;
        const std::string what = !kept.key || !kept.certificate ? "已损坏" : "与私钥 " + quoted(keyPath) + " 不匹配";
        takeOpenSslErrors();
        platform::failWith(why, damaged(path, folder, what));
        return std::nullopt;
    }
    keepPrivate(keyPath);
    return kept;
}

bool fitsStill(const X509* certificate, std::time_t now)
{
    return notBeforeOf(certificate) <= now && notAfterOf(certificate) - now > kRenewBeforeDays * kDaySeconds;
}

}  // namespace

LocalAuthority::LocalAuthority(std::string folder, KeyPtr key, CertificatePtr certificate, bool madeNow)
    : m_folder(std::move(folder)), m_key(std::move(key)), m_certificate(std::move(certificate)), m_madeNow(madeNow)
{
}

std::optional<LocalAuthority> LocalAuthority::open(const std::string& folder, std::string* error)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 && errno == ENOENT)
        return std::nullopt;
    const FolderTurn turn(folder);
    std::string why;
    std::optional<KeptAuthority> kept = loadAuthority(folder, &why);
    if (!kept) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    return LocalAuthority(folder, std::move(kept->key), std::move(kept->certificate), false);
}

std::optional<LocalAuthority> LocalAuthority::openOrCreate(const std::string& folder, const AuthorityName& name,
                                                           std::time_t now, std::string* error)
{
    std::error_code made;
    if (!platform::ensurePrivateFolder(folder, made)) {
        platform::failWith(error, "无法建立证书文件夹 " + quoted(folder) + "：" + made.message() + "。");
        return std::nullopt;
    }
    const FolderTurn turn(folder);
    std::string why;
    std::optional<KeptAuthority> kept = loadAuthority(folder, &why);
    if (!kept && !why.empty()) {
        platform::failWith(error, why);
        return std::nullopt;
    }
    // An authority at its end could sign nothing that lasts; its successor
    // must be trusted anew.
    if (kept && notAfterOf(kept->certificate.get()) - now > kRenewBeforeDays * kDaySeconds)
        return LocalAuthority(folder, std::move(kept->key), std::move(kept->certificate), false);
    KeyPtr key = newKey();
    CertificatePtr certificate = key ? makeAuthorityCertificate(key.get(), name, now) : nullptr;
    if (!certificate) {
        platform::failWith(error, "无法生成证书颁发机构：" + takeOpenSslErrors() + "。");
        return std::nullopt;
    }
    if (!keepFile(folder + std::string(kAuthorityKeyFile), pemOf(key.get()), 0600, error)
        || !keepFile(folder + std::string(kAuthorityCertificateFile), pemOf(certificate.get()), 0644, error))
        return std::nullopt;
    return LocalAuthority(folder, std::move(key), std::move(certificate), true);
}

std::optional<TlsCredential> LocalAuthority::keptServerCredential(const CertificateNames& names,
                                                                  std::time_t now) const
{
    const std::string keyPath = m_folder + std::string(kServerKeyFile);
    const FileRead keyFile = readKept(keyPath);
    const FileRead certificateFile = readKept(m_folder + std::string(kServerCertificateFile));
    if (!keyFile.text || !certificateFile.text)
        return std::nullopt;
    TlsCredential kept;
    kept.key = keyOfPem(*keyFile.text);
    auto certificates = certificatesOfPem(*certificateFile.text);
    if (!kept.key || !certificates || certificates->size() != 1) {
        takeOpenSslErrors();
        return std::nullopt;
    }
    X509* leaf = (*certificates)[0].get();
    const bool fits = X509_check_private_key(leaf, kept.key.get()) == 1
                      && X509_check_issued(m_certificate.get(), leaf) == X509_V_OK
                      && X509_verify(leaf, X509_get0_pubkey(m_certificate.get())) == 1 && namesOf(leaf) == names
                      && fitsStill(leaf, now);
    takeOpenSslErrors();
    if (!fits)
        return std::nullopt;
    keepPrivate(keyPath);
    kept.chain = std::move(*certificates);
    return kept;
}

std::optional<ServerIssue> LocalAuthority::serverCredential(const CertificateNames& names,
                                                            std::string_view commonName, std::time_t now,
                                                            std::string* error) const
{
    const FolderTurn turn(m_folder);
    if (std::optional<TlsCredential> kept = keptServerCredential(names, now))
        return ServerIssue{std::move(*kept), false};
    ServerIssue issue;
    issue.issuedNow = true;
    issue.credential.key = newKey();
    CertificatePtr certificate =
        issue.credential.key ? makeServerCertificate(issue.credential.key.get(), names, commonName,
                                                     m_certificate.get(), m_key.get(), now)
                             : nullptr;
    if (!certificate) {
        platform::failWith(error, "无法生成服务器证书：" + takeOpenSslErrors() + "。");
        return std::nullopt;
    }
    // The key first: a certificate without its key is issued again next time.
    if (!keepFile(m_folder + std::string(kServerKeyFile), pemOf(issue.credential.key.get()), 0600, error)
        || !keepFile(m_folder + std::string(kServerCertificateFile), pemOf(certificate.get()), 0644, error))
        return std::nullopt;
    issue.credential.chain.push_back(std::move(certificate));
    return issue;
}

}  // namespace nimbra::tls
