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
    // AR PL UMing's Latin letters are exactly half its Chinese ones; the
    // Latin letters of WenQuanYi Micro Hei Mono are 0.6 of them, so blanks
    // drift there, and it is only the fallback.
    QFont face = base;
    face.setFamilies({"AR PL UMing CN", "Noto Sans Mono CJK SC", "WenQuanYi Micro Hei Mono"});
    return face;
}

}  // namespace nimbra::console
