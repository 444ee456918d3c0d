#pragma once
// The registered extension drivers as the settings dialog lists them: row k
// is the store's entry "Exp" & k, with its type and title, and a check box
// that shows the stored State (ticked when its number is not 0). Ticking or
// clearing a box changes only what the list shows; nothing is stored.
#include <QAbstractTableModel>

#include <vector>

#include "ExtensionRegistry.h"

namespace nimbra::console {

class ExtensionListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { TypeColumn, TitleColumn, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void load(std::vector<ExtensionEntry> entries);
    const ExtensionEntry& entry(int row) const { return m_rows.at(static_cast<size_t>(row)).entry; }

private:
    struct Row {
        ExtensionEntry entry;
        bool checked = false;
    };
    std::vector<Row> m_rows;
};

}  // namespace nimbra::console
