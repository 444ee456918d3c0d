#pragma once
// One account list of the settings dialog with its buttons "添加", "删除"
// and "属性": operators on the tab "登录", site users on the tab "访问".
// Every command writes the table at once, whatever the dialog's Apply or
// Cancel does later. A command acts on the row selected in the list;
// "删除" with no row selected does nothing, "属性" with none says so.
#include <QWidget>

#include "UserDb.h"

class QPushButton;
class QTreeView;

namespace nimbra::console {

class AccountListModel;
class ConsoleHost;
struct AccountTexts;

class AccountPanel : public QWidget {
    Q_OBJECT

public:
    AccountPanel(ConsoleHost& host, AccountTable table, QWidget* parent = nullptr);

    // The list and its three buttons usable or not, as the dialog's
    // options decide.
    void setActive(bool active);
    AccountListModel& model() { return *m_model; }
    // The row the last click or focus loss found selected, from 1; 0 once a
    // change went through (the list's SelectedRow).
    int selectedRow() const { return m_selectedRow; }

    QTreeView* List = nullptr;
    QPushButton* CmdAdd = nullptr;
    QPushButton* CmdDelete = nullptr;
    QPushButton* CmdProperty = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void noteSelection();
    // The row selected in the list now, from 1; 0 when none.
    int rowSelectedNow() const;
    void addAccount();
    void deleteAccount();
    void editAccount();

    const AccountTexts& m_texts;
    AccountListModel* m_model;
    int m_selectedRow = 0;
};

}  // namespace nimbra::console
