// Empty pages in the places of the port scanner and the extension driver
// list, until those features provide their tabs.
#include "SetupTabs.h"

namespace nimbra::console {

QWidget* makePortTab(ConsoleHost&, QWidget* parent)
{
    auto* tab = new QWidget(parent);
    tab->setObjectName("TabPort");
    return tab;
}

QWidget* makeExtensionTab(ConsoleHost&, QWidget* parent)
{
    auto* tab = new QWidget(parent);
    tab->setObjectName("TabExtension");
    return tab;
}

}  // namespace nimbra::console
