#pragma once
// The console's faces. Captions that line their colons up with blanks
// ("根目录    ：" under "服务器名称：") need a face whose Chinese characters
// are exactly two Latin ones wide.
#include <QFont>

namespace nimbra::console {

// The windows' face: a Chinese sans face at 9 points.
QFont consoleFont();
// base in the monospaced Chinese face, size and weight kept.
QFont alignedCaptionFont(const QFont& base);

}  // namespace nimbra::console
