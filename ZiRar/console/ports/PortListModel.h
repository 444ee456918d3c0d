#pragma once
// The port scanner's list: one row per busy port, with the port number, the
// system's text for why it could not be listened on, and the port's default
// description. Rows arrive in port order during a scan.
#include <QAbstractTableModel>

#include <vector>

#include "ClsPort.h"

namespace nimbra::console {

// The status column's text: the listen's failure in Chinese ("已被占用").
QString portStatus(const BusyPort& busy);

class PortListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { PortColumn, StatusColumn, DescriptionColumn, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void append(std::vector<BusyPort> rows);
    void clear();
    const BusyPort& row(int index) const { return m_rows.at(static_cast<size_t>(index)); }

private:
    std::vector<BusyPort> m_rows;
};

}  // namespace nimbra::console
