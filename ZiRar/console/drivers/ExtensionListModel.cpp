/*
 * Table model over a vector of rows, each a registry entry plus a checked flag held only in memory
 * and seeded from the entry's State. data serves the type and title as display and tooltip text,
 * and serves a check state for the type column only. setData changes only that flag. load replaces
 * every row inside a model reset, so views drop any selection.
 */
#include "ExtensionListModel.h"

#include "NumericPrefix.h"

namespace nimbra::console {

int ExtensionListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ExtensionListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ExtensionListModel::data(const QModelIndex& index, int role) const
{
    // Invalid indexes and child indexes are refused, which keeps the row index below within
    // m_rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    if (index.column() == TypeColumn && role == Qt::CheckStateRole)
        return row.checked ? Qt::Checked : Qt::Unchecked;
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    return QString::fromStdString(index.column() == TypeColumn ? row.entry.type : row.entry.title);
}

bool ExtensionListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
        || index.column() != TypeColumn || role != Qt::CheckStateRole)
        return false;
    // The flag changes only in memory. dataChanged names just the check state role, so views
    // repaint only the box.
    m_rows[static_cast<size_t>(index.row())].checked = value.value<Qt::CheckState>() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags ExtensionListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // The check box is offered only in the type column, matching what data and setData accept.
    if (index.isValid() && index.column() == TypeColumn)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant ExtensionListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section == TypeColumn)
        return QStringLiteral("类型或扩展名");
    if (section == TitleColumn)
        return QStringLiteral("说明");
    return {};
}

void ExtensionListModel::load(std::vector<ExtensionEntry> entries)
{
    beginResetModel();
    m_rows.clear();
    for (ExtensionEntry& entry : entries) {
        // A State whose leading number, as read by numericPrefix, is 0 starts unticked; any other
        // number starts ticked.
        const bool checked = platform::numericPrefix(entry.state) != 0;
        m_rows.push_back({std::move(entry), checked});
    }
    endResetModel();
}

}  // namespace nimbra::console
