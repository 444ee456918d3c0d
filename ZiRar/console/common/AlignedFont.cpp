#include "AlignedFont.h"

#include <QStringList>

namespace nimbra::console {

QFont alignedFont(QFont base)
{
    // AR PL UMing's Latin letters are exactly half its Chinese ones; the
    // Latin letters of WenQuanYi Micro Hei Mono are 0.6 of them, so blanks
    // drift there, and it is only the fallback.
    base.setFamilies({"AR PL UMing CN", "Noto Sans Mono CJK SC", "WenQuanYi Micro Hei Mono"});
    return base;
}

}  // namespace nimbra::console
