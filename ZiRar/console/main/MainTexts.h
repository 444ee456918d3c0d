#pragma once
// The main window's own texts.
#include <QString>
#include <QStringList>

#include <array>
#include <string>

#include "ServerStatus.h"

namespace nimbra::console {

inline const QString kStartCaption = QStringLiteral("启动");
inline const QString kStopCaption = QStringLiteral("关闭");
inline const QString kInfoBeforeFirstStart = QStringLiteral("您的 WEB 站点尚未启动。");
inline const QString kInfoStopped = QStringLiteral("您的 WEB 站点尚未启动");
inline const QString kInfoRunning = QStringLiteral("您的 WEB 站点已经启动，点击下面的地址可以浏览您的站点主页。");
inline const QString kHelpTitle = QStringLiteral("Nimbra Services 帮助");
inline const QString kStartHelpFirst = QStringLiteral("请先启动服务器!");
inline const QString kHelpPage = QStringLiteral("/nimbrahelp/help.exe/index");
inline const QString kCloseWhileRunning =
    QStringLiteral("站点正在运行，关闭主窗口会停止站点并退出程序。\n"
                   "要让站点继续运行，请点击“最小化”，把窗口隐藏到通知区域。\n\n"
                   "确定要停止站点并退出吗？");

// The caption labels of the six status lines, in order.
inline const std::array<QString, 6> kStatusCaptions = {
    QStringLiteral("WEB 站点地址 ："), QStringLiteral("启动时间     ："), QStringLiteral("正使用连接   ："),
    QStringLiteral("最后流量　   ："), QStringLiteral("最大连接数   ："), QStringLiteral("服务器资源   ："),
};

// The six values of a running server, in the order of the captions. The
// address carries the port when it is not 80, or the link would miss.
std::array<QString, 6> statusValues(const ServerStatus& status);

// The line under them while HTTPS listens: its caption, and the address
// ("https://" + ServerUrl, with the port unless 443); "" while it does not.
inline const QString kHttpsCaption = QStringLiteral("HTTPS 地址   ：");
QString httpsAddress(const ServerStatus& status);

// The footer's line under which the problems are listed: the server's own
// failures and the visitors' requests it refused, counted apart.
QString problemSummary(int problems, int refusals);

}  // namespace nimbra::console
