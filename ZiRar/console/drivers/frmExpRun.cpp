/*
 * Edits the run list file of one driver type. The file path is worked out once from the store and
 * the type, the file's records fill the list on opening, and done writes every row back however
 * the dialog closes. The text box and browse button prepare a folder, Add normalises and checks it
 * before appending, and Delete removes the selected row after a question. Between opening and
 * closing, the list widget is the only copy of the rows.
 */
#include "frmExpRun.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ConsoleHost.h"
#include "FolderDialog.h"
#include "HostDrivers.h"
#include "MessageBox.h"
#include "RunList.h"

namespace nimbra::console {

namespace {

const QString kDialogTitle = QStringLiteral("执行目录设置");

QPushButton* button(const QString& caption, const char* name, QWidget* parent)
{
    auto* made = new QPushButton(caption, parent);
    made->setObjectName(name);
    return made;
}

}  // namespace

frmExpRun::frmExpRun(ConsoleHost& host, const QString& expType, QWidget* parent)
    : QDialog(parent), m_runFilePath(QString::fromStdString(RunListPath(host.state(), expType.toStdString())))
{
    setObjectName("frmExpRun");
    setWindowTitle(kDialogTitle);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    buildFace(expType);
    // A missing list opens empty; it is made when the dialog closes.
    if (const auto records = readRunList(m_runFilePath.toStdString())) {
        // Rows keep the file's order, duplicates included, because addRow makes no check.
        for (const std::string& record : *records)
            addRow(QString::fromStdString(record));
    }
}

void frmExpRun::buildFace(const QString& expType)
{
    LabCaption = new QLabel(expType + QStringLiteral(" 文件的可执行目录:"), this);
    LabCaption->setObjectName("LabCaption");
    TxtRunPath = new QLineEdit(this);
    TxtRunPath->setObjectName("TxtRunPath");
    CmdBrowse = button(QStringLiteral("浏览(&B)"), "CmdBrowse", this);
    ListRun = new QListWidget(this);
    ListRun->setObjectName("ListRun");
    // A folder reads whole in an ordinary width; a longer one loses its
    // middle (its tip shows it whole), never needing a sideways scroll.
    ListRun->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ListRun->setTextElideMode(Qt::ElideMiddle);
    ListRun->setUniformItemSizes(true);
    CmdAdd = button(QStringLiteral("添加(&A)"), "CmdAdd", this);
    CmdDelete = button(QStringLiteral("删除(&D)"), "CmdDelete", this);
    // Delete starts disabled because no row is selected yet; the selection handler below switches
    // it on and off.
    CmdDelete->setEnabled(false);
    CmdClose = button(QStringLiteral("关闭(&C)"), "CmdClose", this);
    // Enter in the box adds what it holds, not closes the dialog.
    for (QPushButton* made : {CmdBrowse, CmdAdd, CmdDelete, CmdClose})
        made->setAutoDefault(false);

    connect(CmdBrowse, &QPushButton::clicked, this, &frmExpRun::browse);
    connect(CmdAdd, &QPushButton::clicked, this, &frmExpRun::addDirectory);
    connect(TxtRunPath, &QLineEdit::returnPressed, this, &frmExpRun::addDirectory);
    connect(CmdDelete, &QPushButton::clicked, this, &frmExpRun::deleteDirectory);
    connect(CmdClose, &QPushButton::clicked, this, &QDialog::accept);
    // Tied to the selection, so Delete is enabled exactly while some row is selected.
    connect(ListRun, &QListWidget::itemSelectionChanged, this,
            [this] { CmdDelete->setEnabled(!ListRun->selectedItems().isEmpty()); });

    auto* box = new QHBoxLayout;
    box->addWidget(new QLabel(QStringLiteral("目录:"), this));
    box->addWidget(TxtRunPath, 1);
    box->addWidget(CmdBrowse);
    auto* side = new QVBoxLayout;
    side->addWidget(CmdAdd);
    side->addWidget(CmdDelete);
    side->addStretch();
    side->addWidget(CmdClose);
    auto* list = new QHBoxLayout;
    list->addWidget(ListRun, 1);
    list->addLayout(side);
    auto* all = new QVBoxLayout(this);
    all->addWidget(LabCaption);
    all->addLayout(box);
    all->addLayout(list, 1);
    resize(640, 340);
}

void frmExpRun::addRow(const QString& directory)
{
    auto* row = new QListWidgetItem(directory, ListRun);
    // The tooltip carries the whole folder, which middle elision may hide in the row itself.
    row->setToolTip(directory);
}

QStringList frmExpRun::directories() const
{
    QStringList rows;
    // Read from the widget in display order; both the duplicate check and done rely on this.
    for (int i = 0; i < ListRun->count(); ++i)
        rows.append(ListRun->item(i)->text());
    return rows;
}

void frmExpRun::browse()
{
    const QString folder = FolderDialog::choose(this, kDialogTitle, TxtRunPath->text());
    // An empty result from the folder dialog leaves the box's text as it was.
    if (!folder.isEmpty())
        TxtRunPath->setText(folder);
}

void frmExpRun::addDirectory()
{
    if (TxtRunPath->text().isEmpty())
        return;
    // The text is normalised by asRunDirectory and written back to the box first, so the user sees
    // the form that is checked, compared and stored, even when it is then refused.
    const std::string directory = asRunDirectory(TxtRunPath->text().toStdString());
    const QString shown = QString::fromStdString(directory);
    TxtRunPath->setText(shown);
    if (const auto why = invalidRunDirectory(directory)) {
        MessageBox::warning(this, kDialogTitle, QString::fromStdString(*why) + QStringLiteral("，没有添加。"));
        return;
    }
    // Exactly the same text only: folders differing in letter case are
    // different folders here.
    if (directories().contains(shown, Qt::CaseSensitive))
        return;
    addRow(shown);
}

void frmExpRun::deleteDirectory()
{
    QListWidgetItem* selected = ListRun->currentItem();
    // currentItem can be set while nothing is selected, for example after the selection was
    // cleared; then nothing is deleted.
    if (!selected || !selected->isSelected())
        return;
    if (MessageBox::confirm(this, kDialogTitle, QStringLiteral("您确定要删除该目录吗?\n") + selected->text())
        == QMessageBox::Ok)
        delete selected;
}

// done runs on every close: Close, Escape and the window's close box alike. The list is therefore
// always written; a failed write only brings a warning, and the dialog still closes.
void frmExpRun::done(int result)
{
    std::vector<std::string> records;
    for (const QString& directory : directories())
        records.push_back(directory.toStdString());
    std::string error;
    if (!writeRunList(m_runFilePath.toStdString(), records, &error))
        MessageBox::warning(this, kDialogTitle, QString::fromStdString(error));
    QDialog::done(result);
}

}  // namespace nimbra::console
