#include "SharingTab.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "NamedWidget.h"

namespace nimbra::console {

SharingTab::SharingTab(QWidget* parent) : QWidget(parent)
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
    auto* all = new QVBoxLayout(this);
    all->addWidget(FraSharing);
    all->addStretch();
}

void SharingTab::showSettings(const PendingSettings& pending)
{
    ChkListFolders->setChecked(pending.ListFolders == 1);
}

void SharingTab::takeSettings(PendingSettings& pending) const
{
    pending.ListFolders = ChkListFolders->isChecked() ? 1 : 0;
}

}  // namespace nimbra::console
