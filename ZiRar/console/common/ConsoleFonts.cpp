#include "ConsoleFonts.h"

#include <QStringList>

namespace nimbra::console {

QFont consoleFont()
{
    QFont face;
    face.setFamilies({"WenQuanYi Micro Hei", "Noto Sans CJK SC", "AR PL UMing CN"});
    face.setPointSize(9);
    return face;
}

QFont alignedCaptionFont(const QFont& base)
{
    QFont face = base;
    face.setFamilies({"WenQuanYi Micro Hei Mono", "Noto Sans Mono CJK SC", "AR PL UMing CN"});
    return face;
}

}  // namespace nimbra::console
