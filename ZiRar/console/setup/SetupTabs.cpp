#include "SetupTabs.h"

#include "ExtensionTab.h"
#include "PortTab.h"

namespace nimbra::console {

QWidget* makePortTab(ConsoleHost&, QWidget* parent) { return new PortTab(parent); }

QWidget* makeExtensionTab(ConsoleHost& host, QWidget* parent) { return new ExtensionTab(host, parent); }

}  // namespace nimbra::console
