#pragma once
// Texts that line their colons up with blanks ("标题说明    ： ") need a face
// whose Chinese characters are exactly two Latin ones wide.
#include <QFont>

namespace nimbra::console {

QFont alignedFont(QFont base);

}  // namespace nimbra::console
