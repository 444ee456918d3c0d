#include "MainTexts.h"

#include "CodePage.h"
#include "HostKeys.h"

namespace nimbra::console {

std::array<QString, 6> statusValues(const ServerStatus& status)
{
    QString url = QString::fromStdString(status.url);
    if (status.port != 80)
        url += ':' + QString::number(status.port);
    return {url,
            QString::fromStdString(status.startTime),
            QString::number(status.connectionsInUse),
            QString::number(status.lastSendBytes) + QStringLiteral(" 字节"),
            QString::number(status.maxConnect),
            QString::number(status.freeResourcePercent) + '%'};
}

QString helpAdvice(const std::string& appPath, const std::string& rootPath)
{
    const std::string defaultRoot = appPath + std::string(kDefaultRoot);
    if (platform::toLowerAscii(rootPath) == platform::toLowerAscii(defaultRoot))
        return {};
    const QStringList lines = {
        QStringLiteral("您的 Web 站点的虚拟根目录已经不在安装目录下,要查阅帮助,请确保："),
        "    " + QString::fromStdString(appPath + std::string(kDefaultRoot)) + "/nimbrahelp ",
        QStringLiteral("目录下的所有文件被拷贝到"),
        "    " + QString::fromStdString(rootPath) + QStringLiteral("/nimbrahelp 目录下，"),
        QStringLiteral("并确保该目录具有执行 Nimbra-CGI 程序的权限。"),
        QStringLiteral("如果该目录不存在，请您手工创建一个目录。"),
    };
    return lines.join('\n');
}

}  // namespace nimbra::console
