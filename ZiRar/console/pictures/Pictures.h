#pragma once
// The console's pictures, drawn here rather than shipped as image files:
// the title banner, the product logo, the frame's corner ornaments and the
// tray icon. Each is drawn at the size asked for, so they stay sharp.
#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace nimbra::console {

enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };

QPixmap titlePicture(QSize size);
QPixmap logoPicture(int side);
QPixmap cornerPicture(int side, Corner corner);
// The main window's picture of the site: a globe under the product's cloud,
// in colour while the site runs, in grey while it is stopped.
QPixmap sitePicture(QSize size, bool running);
// A person, as the account lists show each row: an operator in blue with a
// golden badge, a site user in teal.
QIcon accountIcon(bool operatorAccount);
// The tray's and the windows' icon; the running one carries a green light.
QIcon programIcon(bool running);

}  // namespace nimbra::console
