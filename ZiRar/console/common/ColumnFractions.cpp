#include "ColumnFractions.h"

#include <QEvent>
#include <QHeaderView>
#include <QTreeView>

namespace nimbra::console {

ColumnFractions::ColumnFractions(QTreeView* list, std::vector<double> fractions)
    : QObject(list), m_list(list), m_viewport(list->viewport()), m_fractions(std::move(fractions))
{
    // A stretched last column would undo the fractions.
    m_list->header()->setStretchLastSection(false);
    m_viewport->installEventFilter(this);
    apply();
}

void ColumnFractions::apply()
{
    const int width = m_viewport->width();
    for (size_t column = 0; column < m_fractions.size(); ++column)
        m_list->setColumnWidth(static_cast<int>(column), static_cast<int>(width * m_fractions[column]));
}

bool ColumnFractions::eventFilter(QObject* watched, QEvent* event)
{
    // Only a resize may reach the list: other events also come while it is
    // being destroyed.
    if (event->type() == QEvent::Resize && watched == m_viewport)
        apply();
    return QObject::eventFilter(watched, event);
}

}  // namespace nimbra::console
