/*
 * Builds the driver list tab over an ExtensionListModel filled from ConsoleHost's store, and wires
 * each button to a slot. Register runs the wizard and refills the list only when something was
 * registered. Delete asks first, rechecks the stored list against the selected entry, deletes by
 * number, and always refills. Properties and Run path check the selected type before opening a
 * modal dialog for it.
 */
#include "ExtensionTab.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "ColumnFractions.h"
#include "ConsoleHost.h"
#include "ExtensionListModel.h"
#include "ExtensionRegistry.h"
#include "MessageBox.h"
#include "frmExpInfo.h"
#include "frmExpRun.h"
#include "frmWizard.h"

namespace nimbra::console {

namespace {

QPushButton* button(const QString& caption, const char* name, QWidget* parent)
{
    auto* made = new QPushButton(caption, parent);
    made->setObjectName(name);
    return made;
}

}  // namespace

// The face must exist before LoadExtensionList, which fills m_model.
ExtensionTab::ExtensionTab(ConsoleHost& host, QWidget* parent) : QWidget(parent), m_host(host)
{
    setObjectName("ExtensionTab");
    buildFace();
    LoadExtensionList();
}

void ExtensionTab::buildFace()
{
    LabExpList = new QLabel(QStringLiteral("已经注册的扩展 Web 后台驱动程序："), this);
    LabExpList->setObjectName("LabExpList");
    m_model = new ExtensionListModel(this);
    ListExp = new QTreeView(this);
    ListExp->setObjectName("ListExp");
    ListExp->setModel(m_model);
    ListExp->setRootIsDecorated(false);
    ListExp->setUniformRowHeights(true);
    ListExp->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Single selection, so the first selected row that selectedRow takes is the only one.
    ListExp->setSelectionMode(QAbstractItemView::SingleSelection);
    ListExp->setEditTriggers(QAbstractItemView::NoEditTriggers);
    new ColumnFractions(ListExp, {0.25, 0.73});
    CmdRegister = button(QStringLiteral("注   册"), "CmdRegister", this);
    CmdDelete = button(QStringLiteral("删   除"), "CmdDelete", this);
    CmdProperties = button(QStringLiteral("属   性"), "CmdProperties", this);
    CmdRunPath = button(QStringLiteral("执行目录"), "CmdRunPath", this);
    connect(CmdRegister, &QPushButton::clicked, this, &ExtensionTab::registerDriver);
    connect(CmdDelete, &QPushButton::clicked, this, &ExtensionTab::DeleteDriver);
    connect(CmdProperties, &QPushButton::clicked, this, &ExtensionTab::showProperties);
    connect(CmdRunPath, &QPushButton::clicked, this, &ExtensionTab::editRunPaths);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* made : {CmdRegister, CmdDelete, CmdProperties, CmdRunPath})
        buttons->addWidget(made);
    auto* all = new QVBoxLayout(this);
    all->addWidget(LabExpList);
    all->addWidget(ListExp, 1);
    all->addLayout(buttons);
}

void ExtensionTab::LoadExtensionList() { m_model->load(ListExtensions(m_host.state().RegObj)); }

int ExtensionTab::selectedRow() const
{
    const QModelIndexList rows = ListExp->selectionModel()->selectedRows();
    // selectedRows lists only rows whose every column is selected, which SelectRows guarantees for
    // a clicked row.
    return rows.isEmpty() ? -1 : rows.first().row();
}

std::optional<QString> ExtensionTab::selectedType()
{
    const int row = selectedRow();
    if (row < 0)
        return std::nullopt;
    const std::string& type = m_model->entry(row).type;
    // A type rejected by invalidExpType comes with a reason, which is shown here, so both callers
    // simply return on nothing.
    if (const auto why = invalidExpType(type)) {
        MessageBox::warning(this, QStringLiteral("扩展 Web 服务"), QString::fromStdString(*why));
        return std::nullopt;
    }
    return QString::fromStdString(type);
}

void ExtensionTab::registerDriver()
{
    // exec blocks until the wizard closes; takeRegistered then says whether anything was stored.
    frmWizard wizard(m_host, this);
    wizard.exec();
    // The new entry is the store's last; a refill also shows what others
    // (Extrol) registered meanwhile.
    if (wizard.takeRegistered())
        LoadExtensionList();
}

void ExtensionTab::DeleteDriver()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const ExtensionEntry entry = m_model->entry(row);
    const QString question = QStringLiteral("您确定要删除驱动程序:\n%1\n吗？\n点击“确定”进行删除，点击“取消”不作删除")
                                 .arg(QString::fromStdString(entry.title));
    if (MessageBox::confirm(this, QStringLiteral("删除驱动程序"), question) != QMessageBox::Ok)
        return;
    // Entries are addressed by number; if someone else (nimbra-reg) renumbered
    // them since the list was filled, that number names another driver now.
    const std::vector<ExtensionEntry> stored = ListExtensions(m_host.state().RegObj);
    std::string error;
    if (entry.number > static_cast<int32_t>(stored.size()) || stored[entry.number - 1].type != entry.type)
        error = "驱动程序列表在别处被修改过，没有删除任何内容；请在刷新后的列表中重新选择。";
    else
        DeleteExtension(m_host.state().RegObj, entry.number, &error);
    if (!error.empty())
        MessageBox::warning(this, QStringLiteral("删除驱动程序"), QString::fromStdString(error));
    // The list is refilled in every case, so after a refusal it shows the store as it is now and
    // the user can choose again.
    LoadExtensionList();
}

void ExtensionTab::showProperties()
{
    const auto type = selectedType();
    if (!type)
        return;
    // The dialog reads its record by type when it is built, and its 高级 button uses whatever
    // starter setProgramStarter installed here.
    frmExpInfo information(m_host, *type, m_starter, this);
    information.exec();
}

void ExtensionTab::editRunPaths()
{
    const auto type = selectedType();
    if (!type)
        return;
    // The run list dialog writes its list when it closes, and this tab shows no run list, so
    // nothing is reloaded.
    frmExpRun directories(m_host, *type, this);
    directories.exec();
}

}  // namespace nimbra::console
