#pragma once
// Widgets are made with their member name as objectName, so tests and
// style sheets find them by it.
#include <utility>

namespace nimbra::console {

template <typename Widget, typename... Args>
Widget* named(const char* name, Args&&... args)
{
    auto* widget = new Widget(std::forward<Args>(args)...);
    widget->setObjectName(name);
    return widget;
}

}  // namespace nimbra::console
