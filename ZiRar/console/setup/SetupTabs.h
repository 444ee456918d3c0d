#pragma once
// The settings dialog's tabs that live in folders of their own: "端口" (the
// port scanner) and "扩展 Web 服务" (the extension drivers). Each stands
// alone: the dialog only places it.
class QWidget;

namespace nimbra::console {

class ConsoleHost;

QWidget* makePortTab(ConsoleHost&, QWidget* parent);
QWidget* makeExtensionTab(ConsoleHost&, QWidget* parent);

}  // namespace nimbra::console
