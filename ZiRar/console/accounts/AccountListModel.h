#pragma once
// One account table as the settings dialog lists it: one column ("操作员" or
// "用户名") with a row per account, row k showing entry k of the host's copy,
// which is row k of the table. Adding, changing and deleting go through the
// host's account functions, which write the table at once and hand the new
// copy to the running server; the model then reports exactly the row that
// changed, so a view keeps its selection. Rows count from 0 here, as Qt
// counts them; the host counts from 1.
#include <QAbstractListModel>
#include <QString>

#include <optional>
#include <vector>

#include "UserDb.h"

namespace nimbra::console {

class ConsoleHost;

class AccountListModel : public QAbstractListModel {
    Q_OBJECT

public:
    // Reads the table afresh, so the list shows what the file holds.
    AccountListModel(ConsoleHost& host, AccountTable table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    AccountTable table() const { return m_table; }
    QString name(int row) const;

    // A password is given in clear and stored as its hash; no newPassword
    // keeps the stored one. False with *error in plain words (the table is
    // then as it was).
    bool add(const QString& name, const QString& password, QString* error);
    bool change(int row, const QString& name, const std::optional<QString>& newPassword, QString* error);
    bool remove(int row, QString* error);

private:
    std::vector<QString> namesInHost() const;
    // Brings the rows in line with the host's copy after a change near row.
    void follow(int row);

    ConsoleHost& m_host;
    AccountTable m_table;
    std::vector<QString> m_names;
};

}  // namespace nimbra::console
