/*
 * Puts one account table's list beside its Add, Delete and Properties buttons and opens the
 * dialogs and questions for them. m_selectedRow remembers the last selected row, counted from 1,
 * with 0 for none. noteSelection updates it on clicks, selection changes and the list losing
 * focus, and enables Properties only while a row is remembered. Changes go through the
 * AccountListModel, which the user dialog also receives.
 */
#include "AccountPanel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "AccountListModel.h"
#include "AccountTexts.h"
#include "ColumnFractions.h"
#include "MessageBox.h"
#include "NamedWidget.h"
#include "frmUserInfo.h"

namespace nimbra::console {

AccountPanel::AccountPanel(ConsoleHost& host, AccountTable table, QWidget* parent)
    : QWidget(parent), m_texts(accountTexts(table)), m_model(new AccountListModel(host, table, this))
{
    // Object names and captions come from the table's AccountTexts, so one panel class serves both
    // tables.
    List = named<QTreeView>(m_texts.listName);
    List->setModel(m_model);
    List->setRootIsDecorated(false);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->header()->setSectionsMovable(false);
    new ColumnFractions(List, {1.0}, ColumnFractions::Of::Visible);
    // The filter lets focus leaving the list refresh the remembered row.
    List->installEventFilter(this);
    CmdAdd = named<QPushButton>(m_texts.addName, m_texts.addText);
    CmdDelete = named<QPushButton>(m_texts.deleteName, m_texts.deleteText);
    CmdProperty = named<QPushButton>(m_texts.propertyName, m_texts.propertyText);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {CmdAdd, CmdDelete, CmdProperty}) {
        // Not auto-default, so Enter in the surrounding dialog does not press one of these
        // buttons.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    auto* all = new QHBoxLayout(this);
    all->setContentsMargins(0, 0, 0, 0);
    all->addWidget(List, 1);
    all->addLayout(buttons);

    connect(List, &QTreeView::clicked, this, &AccountPanel::noteSelection);
    connect(List->selectionModel(), &QItemSelectionModel::selectionChanged, this, &AccountPanel::noteSelection);
    connect(CmdAdd, &QPushButton::clicked, this, &AccountPanel::addAccount);
    connect(CmdDelete, &QPushButton::clicked, this, &AccountPanel::deleteAccount);
    connect(CmdProperty, &QPushButton::clicked, this, &AccountPanel::editAccount);
}

void AccountPanel::setActive(bool active)
{
    // Enables or disables the list and all three buttons together; enabling turns Properties on
    // even when no row is remembered.
    for (QWidget* widget : std::initializer_list<QWidget*>{List, CmdAdd, CmdDelete, CmdProperty})
        widget->setEnabled(active);
}

bool AccountPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == List && event->type() == QEvent::FocusOut)
        noteSelection();
    // The event is passed on, so the list still handles its own focus-out.
    return QWidget::eventFilter(watched, event);
}

int AccountPanel::rowSelectedNow() const
{
    const QModelIndexList rows = List->selectionModel()->selectedRows();
    // Single selection means at most one row; it is returned counted from 1, with 0 for none.
    return rows.isEmpty() ? 0 : rows.first().row() + 1;
}

void AccountPanel::noteSelection()
{
    // Clearing the selection does not forget the last row; only a new selection replaces it.
    if (const int row = rowSelectedNow())
        m_selectedRow = row;
    CmdProperty->setEnabled(m_selectedRow != 0);
}

void AccountPanel::addAccount()
{
    const UserDialogMode mode =
        m_texts.table == AccountTable::Operator ? UserDialogMode::AddOperator : UserDialogMode::AddUser;
    // Row -1 means no existing account is being edited.
    frmUserInfo dialog(*m_model, mode, -1, window());
    if (dialog.exec() == QDialog::Accepted)
        m_selectedRow = 0;
}

void AccountPanel::deleteAccount()
{
    // Deletion uses the current selection, not the remembered row; with nothing selected the
    // button does nothing.
    m_selectedRow = rowSelectedNow();
    if (m_selectedRow == 0)
        return;
    const QString question = m_texts.deleteQuestion.arg(m_model->name(m_selectedRow - 1));
    if (MessageBox::question(window(), m_texts.deleteTitle, question) != QMessageBox::Yes)
        return;
    QString error;
    // Model rows start at 0, hence the -1.
    if (!m_model->remove(m_selectedRow - 1, &error))
        MessageBox::warning(window(), m_texts.deleteTitle, error);
}

void AccountPanel::editAccount()
{
    const int row = rowSelectedNow();
    // With nothing selected now, an error box shows, even if a row was remembered earlier.
    if (row == 0) {
        MessageBox::critical(window(), kPropertyTitle, kNothingToEdit);
        return;
    }
    m_selectedRow = row;
    const UserDialogMode mode =
        m_texts.table == AccountTable::Operator ? UserDialogMode::EditOperator : UserDialogMode::EditUser;
    frmUserInfo dialog(*m_model, mode, row - 1, window());
    if (dialog.exec() == QDialog::Accepted)
        m_selectedRow = 0;
    // Properties is disabled after the dialog whatever its outcome, until noteSelection runs
    // again.
    CmdProperty->setEnabled(false);
}

}  // namespace nimbra::console
