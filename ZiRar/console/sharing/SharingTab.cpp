/*
 * Builds and runs the settings tab for folder sharing and uploads. The constructor lays out the
 * controls. showSettings fills them from the pending settings and a stored folder list.
 * takeSettings copies the checkbox and size limit back, while uploadFolders hands out the folder
 * list separately. uploadRefusal and addUploadFolder both use insideRoot to keep every listed
 * folder under the document root that m_root reports when it is called.
 */
#include "SharingTab.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "FolderDialog.h"
#include "MessageBox.h"
#include "NamedWidget.h"
#include "RunList.h"

namespace nimbra::console {

namespace {

// UploadLimit's largest value the store keeps (1 TiB in MiB).
constexpr int kMaxUploadLimitMiB = 1024 * 1024;

// Adds a trailing '/' so the prefix test below compares whole path components, not partial names.
QString withSlash(QString path)
{
    if (!path.endsWith('/'))
        path += '/';
    return path;
}

}  // namespace

bool insideRoot(const QString& folder, const QString& root)
{
    // An empty root refuses everything. With root "/srv/web", the folder "/srv/web2" becomes
    // "/srv/web2/" and fails, while "/srv/web" itself becomes "/srv/web/" and passes.
    return !root.isEmpty() && withSlash(folder).startsWith(withSlash(root));
}

SharingTab::SharingTab(std::function<QString()> root, QWidget* parent) : QWidget(parent), m_root(std::move(root))
{
    setObjectName("TabSharing");
    FraSharing = named<QGroupBox>("FraSharing", QStringLiteral("共享文件夹："));
    ChkListFolders = named<QCheckBox>("ChkListFolders", QStringLiteral("列出没有 index.htm 的文件夹中的文件"));
    LabListFolders = named<QLabel>(
        "LabListFolders",
        QStringLiteral("访问者打开这样的文件夹时，会看到其中的文件列表（可按名称、大小、修改时间排序，"
                       "可输入文字筛选），可以下载单个文件，也可以把整个文件夹打包成 ZIP 下载。\n\n"
                       "以“.”开头的文件、指向根目录以外的链接，以及扩展 Web 服务的运行目录，"
                       "都不会列出，也不会打包。\n\n"
                       "不选中时，没有 index.htm 的文件夹仍然回答“找不到文件”。"));
    LabListFolders->setWordWrap(true);
    LabListFolders->setStyleSheet("color: #4a5a6a;");
    auto* sharing = new QVBoxLayout(FraSharing);
    sharing->addWidget(ChkListFolders);
    sharing->addSpacing(6);
    sharing->addWidget(LabListFolders);

    FraUpload = named<QGroupBox>("FraUpload", QStringLiteral("接受上传的文件夹："));
    LstUploadFolders = named<QListWidget>("LstUploadFolders");
    LstUploadFolders->setMinimumHeight(72);
    CmdAddUpload = named<QPushButton>("CmdAddUpload", QStringLiteral("添加(&D)..."));
    CmdRemoveUpload = named<QPushButton>("CmdRemoveUpload", QStringLiteral("删除(&R)"));
    // Stays disabled until the list has a current row; the currentRowChanged connection below
    // keeps it in step.
    CmdRemoveUpload->setEnabled(false);
    LabUploadLimit = named<QLabel>("LabUploadLimit", QStringLiteral("每个文件最大："));
    TxtUploadLimit = named<QSpinBox>("TxtUploadLimit");
    // The minimum 0 is shown as the special value text rather than "0 MiB".
    TxtUploadLimit->setRange(0, kMaxUploadLimitMiB);
    TxtUploadLimit->setSuffix(QStringLiteral(" MiB"));
    TxtUploadLimit->setSpecialValueText(QStringLiteral("不限制"));
    LabUploadLimit->setBuddy(TxtUploadLimit);
    LabUpload = named<QLabel>(
        "LabUpload",
        QStringLiteral("这些文件夹（及其中的子文件夹）的文件列表上会出现“上传文件”“上传文件夹”“新建文件夹”。"
                       "上传总是要求输入用户帐户（即使“需要授权”没有选中），同名文件不会被覆盖，"
                       "而是另存为“名称 (1).扩展名”。文件夹必须在 Web 站点的根目录之中。"));
    LabUpload->setWordWrap(true);
    LabUpload->setStyleSheet("color: #4a5a6a;");
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(CmdAddUpload);
    buttons->addWidget(CmdRemoveUpload);
    buttons->addStretch();
    auto* list = new QHBoxLayout;
    list->addWidget(LstUploadFolders, 1);
    list->addLayout(buttons);
    auto* limit = new QHBoxLayout;
    limit->addWidget(LabUploadLimit);
    limit->addWidget(TxtUploadLimit);
    limit->addStretch();
    auto* upload = new QVBoxLayout(FraUpload);
    upload->addLayout(list);
    upload->addLayout(limit);
    upload->addSpacing(4);
    upload->addWidget(LabUpload);

    auto* all = new QVBoxLayout(this);
    all->addWidget(FraSharing);
    all->addWidget(FraUpload);
    all->addStretch();
    connect(CmdAddUpload, &QPushButton::clicked, this, &SharingTab::addUploadFolder);
    connect(CmdRemoveUpload, &QPushButton::clicked, this, &SharingTab::removeUploadFolder);
    // currentRow is -1 when nothing is current, for example after the list is cleared, which
    // disables removal.
    connect(LstUploadFolders, &QListWidget::currentRowChanged, this,
            [this](int row) { CmdRemoveUpload->setEnabled(row >= 0); });
}

void SharingTab::showSettings(const PendingSettings& pending, const std::vector<std::string>& uploadFolders)
{
    // Only the stored value 1 checks the box; any other value leaves it unchecked.
    ChkListFolders->setChecked(pending.ListFolders == 1);
    // The stored limit is clamped in double before the int cast, so a larger value such as 2000000
    // shows as 1048576 instead of overflowing the cast; the spin box's own range clamps anything
    // below 0.
    TxtUploadLimit->setValue(static_cast<int>(std::min<double>(pending.UploadLimit, kMaxUploadLimitMiB)));
    // Cleared first so a second call replaces the rows instead of appending to them.
    LstUploadFolders->clear();
    for (const std::string& folder : uploadFolders)
        LstUploadFolders->addItem(QString::fromStdString(folder));
}

void SharingTab::takeSettings(PendingSettings& pending) const
{
    // Only the checkbox and the limit go back into the pending settings; the dialog takes the
    // folder list through uploadFolders.
    pending.ListFolders = ChkListFolders->isChecked() ? 1 : 0;
    pending.UploadLimit = TxtUploadLimit->value();
}

std::vector<std::string> SharingTab::uploadFolders() const
{
    std::vector<std::string> folders;
    for (int row = 0; row < LstUploadFolders->count(); ++row)
        folders.push_back(LstUploadFolders->item(row)->text().toStdString());
    return folders;
}

// Run against the root passed in, because the root field can change after folders were added. Only
// the first folder outside it is reported.
std::optional<QString> SharingTab::uploadRefusal(const QString& root) const
{
    for (int row = 0; row < LstUploadFolders->count(); ++row) {
        const QString folder = LstUploadFolders->item(row)->text();
        if (!insideRoot(folder, root))
            return QStringLiteral("接受上传的文件夹“%1”不在 Web 站点的根目录“%2”之中。").arg(folder, root);
    }
    return std::nullopt;
}

void SharingTab::addUploadFolder()
{
    // Read now, so the picker opens at the root the dialog currently holds and the check uses the
    // same root.
    const QString root = m_root();
    const QString chosen = FolderDialog::choose(this, QStringLiteral("选择接受上传的文件夹"), root);
    // An empty result means the picker was dismissed.
    if (chosen.isEmpty())
        return;
    // Converted by asRunDirectory before any check, so the root test, the validity test and the
    // duplicate search all use the same form of the path.
    const QString folder = QString::fromStdString(asRunDirectory(chosen.toStdString()));
    if (!insideRoot(folder, root)) {
        MessageBox::warning(this, QStringLiteral("共享"),
                            QStringLiteral("“%1”不在 Web 站点的根目录“%2”之中，不能接受上传。").arg(folder, root));
        return;
    }
    if (const auto invalid = invalidRunDirectory(folder.toStdString())) {
        MessageBox::warning(this, QStringLiteral("共享"), QString::fromStdString(*invalid));
        return;
    }
    // A folder already listed is ignored without a message.
    if (!LstUploadFolders->findItems(folder, Qt::MatchExactly).isEmpty())
        return;
    LstUploadFolders->addItem(folder);
    // Selecting the new row also enables removal through currentRowChanged.
    LstUploadFolders->setCurrentRow(LstUploadFolders->count() - 1);
}

void SharingTab::removeUploadFolder()
{
    // takeItem detaches the row and hands it over, so it is deleted here. With no current row it
    // returns null, and deleting null does nothing.
    delete LstUploadFolders->takeItem(LstUploadFolders->currentRow());
    // The list may move the current row to a neighbour, so the button follows whatever row is
    // current now.
    CmdRemoveUpload->setEnabled(LstUploadFolders->currentRow() >= 0);
}

}  // namespace nimbra::console
