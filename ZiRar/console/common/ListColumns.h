#pragma once
// List columns sized as fractions of their list's width, again whenever the
// list is resized (the settings dialog's lists: 0.25 and 0.73 for the
// driver list, 0.15, 0.35 and 0.45 for the port list).
#include <QList>

class QTreeView;

namespace nimbra::console {

// The view has its model already. What this sets up belongs to the view.
void keepColumnFractions(QTreeView* view, const QList<double>& fractions);

}  // namespace nimbra::console
