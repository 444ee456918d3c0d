/*
 * Lists the names of one account table and keeps them in step with the host's copy. Each edit
 * calls a host account function, then follow compares the names read back with m_names. It emits
 * the narrowest Qt change: one inserted row, one removed row, a changed range or a full reset. Qt
 * rows start at 0 and host rows at 1, so change and remove pass row + 1.
 */
#include "AccountListModel.h"

#include <algorithm>

#include "ConsoleHost.h"
#include "HostAccounts.h"
#include "Pictures.h"
#include "WaitCursor.h"

namespace nimbra::console {

namespace {

// Fills *error only when the caller gave somewhere to put it, and always returns false, so a call
// reads as "ok or fail(...)".
bool fail(QString* error, const std::string& text)
{
    if (error)
        *error = QString::fromStdString(text);
    return false;
}

}  // namespace

AccountListModel::AccountListModel(ConsoleHost& host, AccountTable table, QObject* parent)
    : QAbstractListModel(parent), m_host(host), m_table(table)
{
    // Loads the chosen table into the host state before the first names are taken.
    if (table == AccountTable::Operator)
        LoadOperatorEntries(m_host.state());
    else
        LoadAuthEntries(m_host.state());
    m_names = namesInHost();
}

int AccountListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(m_names.size());
}

QVariant AccountListModel::data(const QModelIndex& index, int role) const
{
    // Refuses indexes that are invalid or have a parent before m_names is indexed.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::DisplayRole)
        return m_names[static_cast<size_t>(index.row())];
    // Every row gets the same icon, chosen by the table.
    if (role == Qt::DecorationRole)
        return accountIcon(m_table == AccountTable::Operator);
    return {};
}

QVariant AccountListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section != 0 || orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return m_table == AccountTable::Operator ? QStringLiteral("操作员") : QStringLiteral("用户名");
}

QString AccountListModel::name(int row) const
{
    // An out-of-range row gives an empty name instead of reading past m_names.
    return row >= 0 && row < rowCount() ? m_names[static_cast<size_t>(row)] : QString();
}

bool AccountListModel::add(const QString& name, const QString& password, QString* error)
{
    std::string why;
    bool added = false;
    {
        // The busy cursor lasts only for the host call and is gone before the model signals the
        // view.
        WaitCursor busy;
        added = AddAccount(m_host.state(), m_table, name.toStdString(), password.toStdString(), &why);
    }
    // A new account is expected at the end, so follow is given the old row count: with three
    // names, it looks for an insert at row 3.
    follow(rowCount());
    return added || fail(error, why);
}

bool AccountListModel::change(int row, const QString& name, const std::optional<QString>& newPassword,
                              QString* error)
{
    std::string why;
    bool changed = false;
    {
        WaitCursor busy;
        // Kept in a named string so that the string_view passed below refers to text that lives
        // through the call.
        const std::string password = newPassword ? newPassword->toStdString() : std::string();
        changed = ChangeAccount(m_host.state(), m_table, static_cast<size_t>(row) + 1, name.toStdString(),
                                newPassword ? std::optional<std::string_view>(password) : std::nullopt, &why);
    }
    // follow returns at once when the names are unchanged, so calling it after a failed change
    // costs only the read.
    follow(row);
    return changed || fail(error, why);
}

bool AccountListModel::remove(int row, QString* error)
{
    std::string why;
    const bool removed = DeleteAccount(m_host.state(), m_table, static_cast<size_t>(row) + 1, &why);
    follow(row);
    return removed || fail(error, why);
}

std::vector<QString> AccountListModel::namesInHost() const
{
    // Only the names are taken, one per entry, in table order.
    const auto tables = m_host.state().accounts();
    std::vector<QString> names;
    if (m_table == AccountTable::Operator) {
        for (const OperatorEntry& entry : tables->OperatorEntries)
            names.push_back(QString::fromStdString(entry.Name));
    } else {
        for (const AuthEntry& entry : tables->AuthEntries)
            names.push_back(QString::fromStdString(entry.AuthName));
    }
    return names;
}

void AccountListModel::follow(int row)
{
    std::vector<QString> now = namesInHost();
    const auto& was = m_names;
    // Clamped to 0 through the longer length, so the caller's row never indexes outside either
    // list.
    const int at = std::clamp(row, 0, static_cast<int>(std::max(was.size(), now.size())));
    // True when longer is shorter with one extra name at position at. For was {a,c}, now {a,b,c}
    // and at 1, it compares a with a and c with c.
    const auto equalExcept = [&](const std::vector<QString>& longer, const std::vector<QString>& shorter) {
        return std::equal(shorter.begin(), shorter.begin() + at, longer.begin())
               && std::equal(shorter.begin() + at, shorter.end(), longer.begin() + at + 1);
    };
    if (now == was)
        return;
    // One more name, exactly at row at, is announced as a single insert, so views keep their
    // selection.
    if (now.size() == was.size() + 1 && at <= static_cast<int>(was.size()) && equalExcept(now, was)) {
        beginInsertRows({}, at, at);
        m_names = std::move(now);
        endInsertRows();
    } else if (now.size() + 1 == was.size() && at < static_cast<int>(was.size()) && equalExcept(was, now)) {
        beginRemoveRows({}, at, at);
        m_names = std::move(now);
        endRemoveRows();
    } else if (now.size() == was.size()) {
        const auto first = std::mismatch(was.begin(), was.end(), now.begin()).first - was.begin();
        const auto last = was.rend() - std::mismatch(was.rbegin(), was.rend(), now.rbegin()).first - 1;
        m_names = std::move(now);
        emit dataChanged(index(static_cast<int>(first)), index(static_cast<int>(last)), {Qt::DisplayRole});
    } else {
        // The table changed in more than the one row (edited elsewhere
        // meanwhile): show it as it is now.
        beginResetModel();
        m_names = std::move(now);
        endResetModel();
    }
}

}  // namespace nimbra::console
