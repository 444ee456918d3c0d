#pragma once
// The busy cursor for as long as the object lives, so a window that stops
// answering for a password hash (a noticeable fraction of a second) says why.
#include <QApplication>

namespace nimbra::console {

class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace nimbra::console
