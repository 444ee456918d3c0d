/*
 * Turns a ServerStatus into the main window's strings: the six status values, the HTTPS address,
 * and the footer's problem sentence.
 */
#include "MainTexts.h"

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

QString httpsAddress(const ServerStatus& status)
{
    if (status.httpsPort == 0)
        return {};
    QString url = QString::fromStdString(status.url);
    url.replace(0, 4, QStringLiteral("https"));  // "http" as the status writes it
    if (status.httpsPort != 443)
        url += ':' + QString::number(status.httpsPort);
    return url;
}

// Chooses among three sentences so that a count of zero is left unsaid whenever the other count is
// not zero.
QString problemSummary(int problems, int refusals)
{
    if (refusals == 0)
        return QStringLiteral("服务器报告了 %1 个问题，点击查看").arg(problems);
    if (problems == 0)
        return QStringLiteral("服务器拒绝了 %1 个请求，点击查看").arg(refusals);
    return QStringLiteral("服务器报告了 %1 个问题，拒绝了 %2 个请求，点击查看").arg(problems).arg(refusals);
}

}  // namespace nimbra::console
