/*
 * Turns an errno value into Chinese text, falling back to platform::systemReason for codes it does
 * not know. withChineseReasons rewrites a line by searching it for the system's text of each code
 * in kTold and putting the Chinese after it.
 */
#include "ChineseReasons.h"

#include <cerrno>

#include "Diagnostics.h"

namespace nimbra::console {

namespace {

// The reasons told in Chinese.
constexpr int kTold[] = {ENOENT, EACCES,       EPERM,  ENOTDIR, EISDIR, EEXIST,     EROFS,        ENOSPC,
                         EDQUOT, ELOOP,        ENAMETOOLONG, EMFILE, ENFILE, EIO, EBUSY, EADDRINUSE, EADDRNOTAVAIL};

}  // namespace

QString chineseReason(int errnum)
{
    switch (errnum) {
    case ENOENT: return QStringLiteral("文件或目录不存在");
    case EACCES: return QStringLiteral("权限不够");
    case EPERM: return QStringLiteral("不允许这样操作");
    case ENOTDIR: return QStringLiteral("路径中有一部分不是目录");
    case EISDIR: return QStringLiteral("这是一个目录");
    case EEXIST: return QStringLiteral("已经存在");
    case EROFS: return QStringLiteral("文件系统是只读的");
    case ENOSPC: return QStringLiteral("磁盘空间不足");
    case EDQUOT: return QStringLiteral("超出了磁盘配额");
    case ELOOP: return QStringLiteral("符号链接层数太多");
    case ENAMETOOLONG: return QStringLiteral("文件名太长");
    case EMFILE:
    // Both limits, the process's and the system's, read the same.
    case ENFILE: return QStringLiteral("打开的文件太多");
    case EIO: return QStringLiteral("输入输出错误");
    case EBUSY: return QStringLiteral("设备或资源正忙");
    case EWOULDBLOCK: return QStringLiteral("已被另一个进程锁定");
    case EADDRINUSE: return QStringLiteral("地址已被占用");
    case EADDRNOTAVAIL: return QStringLiteral("地址不可用");
    default: return QString::fromStdString(platform::systemReason(errnum));
    }
}

QString withChineseReasons(const QString& line)
{
    QString shown = line;
    // Every occurrence is kept and followed by "，" and the Chinese, so where a line holds the
    // system's text for ENOENT, that text ends up followed by "，文件或目录不存在".
    for (const int errnum : kTold) {
        const QString english = QString::fromStdString(platform::systemReason(errnum));
        if (shown.contains(english))
            shown.replace(english, english + "，" + chineseReason(errnum));
    }
    return shown;
}

}  // namespace nimbra::console
