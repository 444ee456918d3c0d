#pragma once
// The settings dialog's tabs "端口" (the port scanner) and "扩展 Web 服务"
// (the extension drivers): each is one widget that its own feature makes;
// the dialog only places it. A tab lives exactly as long as one opening of
// the dialog: it is made when the dialog opens (after the other tabs are
// filled), hidden when the dialog closes by any way (OK, Cancel, the
// frame's close box, Escape), and destroyed with it right after, so work a
// tab runs (a scan) ends in its hideEvent or destructor.
#include <QWidget>

namespace nimbra::console {

class ConsoleHost;

QWidget* makePortTab(ConsoleHost& host, QWidget* parent);
QWidget* makeExtensionTab(ConsoleHost& host, QWidget* parent);

}  // namespace nimbra::console
