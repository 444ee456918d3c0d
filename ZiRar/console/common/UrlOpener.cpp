/*
 * Wraps QDesktopServices::openUrl in a lambda, discarding its success result.
 */
#include "UrlOpener.h"

#include <QDesktopServices>

namespace nimbra::console {

UrlOpener systemUrlOpener()
{
    return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

}  // namespace nimbra::console
