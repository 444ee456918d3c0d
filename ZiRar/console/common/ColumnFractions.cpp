#include "ColumnFractions.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QTreeView>

namespace nimbra::console {

ColumnFractions::ColumnFractions(QTreeView* list, std::vector<double> fractions, Of of)
    : QObject(list), m_list(list), m_viewport(list->viewport()), m_fractions(std::move(fractions)), m_of(of)
{
    // A stretched last column would undo the fractions.
    m_list->header()->setStretchLastSection(false);
    m_viewport->installEventFilter(this);
    // A reset model's header starts again from default sizes.
    if (m_list->model())
        connect(m_list->model(), &QAbstractItemModel::modelReset, this, &ColumnFractions::apply);
    apply();
}

void ColumnFractions::apply()
{
    const int width = m_of == Of::List ? m_list->width() : m_viewport->width();
    for (size_t column = 0; column < m_fractions.size(); ++column)
        m_list->setColumnWidth(static_cast<int>(column), static_cast<int>(width * m_fractions[column]));
}

bool ColumnFractions::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport follows every resize of the list, and a scroll bar that
    // comes or goes. Only a resize may reach the list: other events also come
    // while it is being destroyed.
    if (event->type() == QEvent::Resize && watched == m_viewport)
        apply();
    return QObject::eventFilter(watched, event);
}

}  // namespace nimbra::console
