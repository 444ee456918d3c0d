#pragma once
// The system's reasons for a failed file or network call, in the console's
// language: "文件或目录不存在" for ENOENT, "权限不够" for EACCES, and so on for
// the failures an administrator meets; the system's own text otherwise.
#include <QString>

namespace nimbra::console {

QString chineseReason(int errnum);

// A diagnostics line as the console shows it: the core writes its lines in
// English with the system's reasons; each reason of the table above, where
// it appears, is given in Chinese beside it, the path and the rest kept.
QString withChineseReasons(const QString& line);

}  // namespace nimbra::console
