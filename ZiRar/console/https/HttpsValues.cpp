/*
 * Converts between the pending settings' HTTPS fields and the tab's plain values, with no widgets
 * involved. shownHttpsValues reads the fields for display; takeHttpsValues checks the two refused
 * cases first and only then writes all five fields back.
 */
#include "HttpsValues.h"

#include "NumericPrefix.h"

namespace nimbra::console {

HttpsValues shownHttpsValues(const PendingSettings& pending)
{
    HttpsValues v;
    v.useHttps = pending.UseHttps == 1;
    v.port = QString::number(pending.HttpsPort);
    v.redirect = pending.HttpsRedirect == 1;
    // Either file being set shows the own-certificate option. A stored certificate with an empty
    // key therefore shows option 1, and the next Apply is refused until the key is given.
    v.certificateOption = pending.HttpsCert.empty() && pending.HttpsKey.empty() ? 0 : 1;
    v.certificateFile = QString::fromStdString(pending.HttpsCert);
    v.keyFile = QString::fromStdString(pending.HttpsKey);
    return v;
}

bool takeHttpsValues(const HttpsValues& v, PendingSettings& pending, QString* refusal)
{
    const int32_t port = platform::numericPrefixInt32(v.port.toStdString());
    const QString certificateFile = v.certificateFile.trimmed();
    const QString keyFile = v.keyFile.trimmed();
    QString problem;
    // The port clash is checked only with HTTPS on, and it is reported before the missing-file
    // problem.
    if (v.useHttps && port == pending.Port)
        problem = QStringLiteral("HTTPS 端口不能与“常规”页中的 HTTP 端口（%1）相同。\n请另选一个端口（通常是 443），设置没有保存。")
                      .arg(pending.Port);
    else if (v.certificateOption == 1 && (certificateFile.isEmpty() || keyFile.isEmpty()))
        problem = QStringLiteral("选择了自己的证书，但没有同时指定证书文件和私钥文件。\n请指定这两个文件，设置没有保存。");
    if (!problem.isEmpty()) {
        if (refusal)
            *refusal = problem;
        return false;
    }
    pending.UseHttps = v.useHttps ? 1 : 0;
    pending.HttpsPort = port;
    pending.HttpsRedirect = v.redirect ? 1 : 0;
    // Choosing the local authority clears both paths, which makes shownHttpsValues show option 0
    // again next time.
    pending.HttpsCert = v.certificateOption == 1 ? certificateFile.toStdString() : std::string();
    pending.HttpsKey = v.certificateOption == 1 ? keyFile.toStdString() : std::string();
    return true;
}

}  // namespace nimbra::console
