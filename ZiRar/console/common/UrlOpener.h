#pragma once
// Opens an address in the system's browser. Windows take one as a value, so
// a test can hand in its own and see what would have been opened.
#include <QUrl>

#include <functional>

namespace nimbra::console {

using UrlOpener = std::function<void(const QUrl&)>;

// QDesktopServices: the desktop's default browser. A failure is not
// reported, as the shell's open never was.
UrlOpener systemUrlOpener();

}  // namespace nimbra::console
