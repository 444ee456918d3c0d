/*
 * Turns a start or HTTPS failure into the Chinese text for the administrator, choosing the message
 * by cause and filling in the port, folder, system reason or privilege command.
 */
#include "StartFailureText.h"

#include <cerrno>

#include "ChineseReasons.h"
#include "HttpsTexts.h"

namespace nimbra::console {

QString startFailureText(const StartFailure& failure, const QString& command)
{
    // Only the temporary-folder cases use the path.
    const QString folder = QString::fromStdString(failure.path);
    using Cause = StartFailure::Cause;
    switch (failure.cause) {
    case Cause::None:
        return {};
    case Cause::NoTempFolder:
        return QStringLiteral("无法建立存放请求的私有临时文件夹（请检查环境变量 TMPDIR 所指的文件夹）。");
    case Cause::TempFolderUnusable:
        return QStringLiteral("无法使用临时文件夹 %1：%2。").arg(folder, chineseReason(failure.systemError));
    case Cause::TempFolderInUse:
        return QStringLiteral("另一个 Nimbra 服务器正在使用临时文件夹 %1，两个服务器会互相覆盖请求文件。\n"
                              "可能已经有一个“nimbra Hide”（例如登录时自动启动的那一个）在后台运行，"
                              "请先结束它，再启动站点。")
            .arg(folder);
    case Cause::PortInUse:
        return QStringLiteral("端口 %1 已被另一个程序（或另一个 Nimbra 服务器）占用。\n"
                              "请结束那个程序，或者在“设置”对话框“常规”标签的“端口”一栏中换一个端口。")
            .arg(failure.port);
    case Cause::PortNeedsPrivilege:
        // Chained arg fills the lowest marker first: port 80 replaces %1, then command replaces
        // %2.
        return QStringLiteral("端口 %1 小于 1024，普通用户的程序没有使用它的权限。\n"
                              "要使用这个端口，请让管理员执行：\n%2")
            .arg(failure.port)
            .arg(command);
    case Cause::CannotListen:
        return QStringLiteral("无法在端口 %1 上监听：%2。").arg(failure.port).arg(chineseReason(failure.systemError));
    }
    // Reached only for a cause value outside the listed ones, and gives an empty text.
    return {};
}

QString httpsFailureText(const HttpsFailure& failure, const QString& command)
{
    using Cause = HttpsFailure::Cause;
    switch (failure.cause) {
    case Cause::None:
        return {};
    case Cause::Certificate:
        // The certificate's message is passed on as it stands.
        return QString::fromStdString(failure.message);
    case Cause::Port:
        // Only a port failure goes on to the reason below.
        break;
    }
    QString reason;
    // EADDRINUSE and EACCES get specific advice; any other error falls back to its Chinese reason
    // followed by a full stop.
    if (failure.systemError == EADDRINUSE)
        reason = QStringLiteral("这个端口已被另一个程序（或另一个 Nimbra 服务器）占用。");
    else if (failure.systemError == EACCES)
        reason = QStringLiteral("这个端口小于 1024，普通用户的程序没有使用它的权限。要使用这个端口，请让管理员执行：\n%1")
                     .arg(command);
    else
        reason = chineseReason(failure.systemError) + QStringLiteral("。");
    // httpsPortFailure wraps the reason together with the port.
    return httpsPortFailure(failure.port, reason);
}

}  // namespace nimbra::console
