/*
 * Holds the console's longer HTTPS texts as fixed strings: a table of trust steps for five kinds
 * of device, built once on first call and returned by reference, and the message shown when HTTPS
 * cannot listen on its port.
 */
#include "HttpsTexts.h"

namespace nimbra::console {

// Each steps text holds one %1 for a certificate address, which the caller fills with arg. The
// array's order is the order of the trust dialog's tabs.
const std::array<TrustSteps, 5>& trustSteps()
{
    // As a function-local static, it is built once, on first use, and lives for the rest of the
    // program.
    static const std::array<TrustSteps, 5> steps = {{
        {"LabTrustDebian", QStringLiteral("Debian 系统"),
         QStringLiteral("让系统和使用系统证书的程序（curl、wget 等）信任它：\n\n"
                        "1. 点击下面的“保存证书...”，保存为 nimbra-ca.crt；\n"
                        "   或在终端中执行：curl -o nimbra-ca.crt %1\n"
                        "2. sudo cp nimbra-ca.crt /usr/local/share/ca-certificates/\n"
                        "3. sudo update-ca-certificates\n\n"
                        "Firefox 和 Chromium 使用自己的证书库，请另见它们的页。")},
        {"LabTrustFirefox", QStringLiteral("Firefox"),
         QStringLiteral("1. 在 Firefox 中打开 %1\n"
                        "2. 在出现的“下载证书”对话框中，勾选“信任由此证书颁发机构来标识网站”，点击“确定”。\n\n"
                        "也可以打开“设置” → “隐私与安全” → “证书” → “查看证书...”，在“证书颁发机构”页点击"
                        "“导入...”，选择保存的 nimbra-ca.crt，并勾选同一项。")},
        {"LabTrustChromium", QStringLiteral("Chromium"),
         QStringLiteral("1. 保存证书为 nimbra-ca.crt（下面的“保存证书...”，或下载 %1）。\n"
                        "2. 打开 chrome://certificate-manager ，在“本地证书” → “由您安装” → “受信任的证书”中点击“导入”，"
                        "选择 nimbra-ca.crt。\n\n"
                        "较早的版本：打开 chrome://settings/certificates ，在“授权机构”页点击“导入”，选择该文件，"
                        "并勾选“信任该证书，以标识网站的身份”。")},
        {"LabTrustAndroid", QStringLiteral("Android 手机"),
         QStringLiteral("1. 用手机的浏览器打开 %1 ，下载证书。\n"
                        "2. 打开“设置”，搜索“CA 证书”（通常在“安全” → “加密与凭据” → “安装证书” → “CA 证书”），"
                        "选择下载的 nimbra-ca.crt 并确认安装。\n\n"
                        "各厂商的菜单名称略有不同。Chrome 信任这样安装的证书颁发机构；有些应用只信任系统自带的。")},
        {"LabTrustApple", QStringLiteral("iPhone 和 iPad"),
         QStringLiteral("1. 用 Safari 打开 %1 ，点击“允许”下载描述文件。\n"
                        "2. 打开“设置” → “通用” → “VPN与设备管理”，在“已下载的描述文件”中安装它。\n"
                        "3. 打开“设置” → “通用” → “关于本机” → “证书信任设置”，打开这个证书颁发机构的开关。")},
    }};
    return steps;
}

// Chained arg: the port fills %1 and the reason fills %2. Port 8443 and a reason r, for example,
// give a text that names port 8443, keeps r on its own paragraph, and points to the HTTPS page of
// the settings.
QString httpsPortFailure(int port, const QString& reason)
{
    return QStringLiteral("无法在端口 %1 上启动 HTTPS，网站仍以 HTTP 服务。\n\n%2\n\n"
                          "可以在“设置”的“HTTPS”页中另选一个端口。")
        .arg(port)
        .arg(reason);
}

}  // namespace nimbra::console
