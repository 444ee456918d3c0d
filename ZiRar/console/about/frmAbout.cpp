/*
 * Builds the about dialog in code. A logo sits beside a column of title, version, notice and a
 * read-only warning. The OK button sits below on the right, and the layout fixes the dialog's
 * size.
 */
#include "frmAbout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "NamedWidget.h"
#include "Pictures.h"
#include "ProductInfo.h"

namespace nimbra::console {

frmAbout::frmAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName("frmAbout");
    setWindowTitle(QStringLiteral("关于 Nimbra Services"));
    // Removes the title bar's help button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    ImaLOGO = named<QLabel>("ImaLOGO");
    ImaLOGO->setPixmap(logoPicture(48));
    ImaLOGO->setAlignment(Qt::AlignTop);
    // The title is the product title plus a suffix; its font is then made three points larger and
    // bold.
    LabTitle = named<QLabel>("LabTitle", productTitle() + QStringLiteral(" 个人 Web 服务器"));
    QFont titleFont = LabTitle->font();
    titleFont.setPointSize(titleFont.pointSize() + 3);
    titleFont.setBold(true);
    LabTitle->setFont(titleFont);
    // The version line joins versionText and kBuildSuffix with a dot.
    LabVer = named<QLabel>("LabVer", QStringLiteral("版本号：") + versionText() + '.' + kBuildSuffix);
    LabCopyRight = named<QLabel>("LabCopyRight", legalNotice());
    TxtWarning = named<QPlainTextEdit>("TxtWarning");
    TxtWarning->setReadOnly(true);
    TxtWarning->setPlainText(QStringLiteral("警告: \n"
                                            "    本计算机程序受著作权法和国际条约保护。\n"
                                            "    未经授权复制或传播本程序，将依法追究责任。"));
    // Four text lines plus 16 pixels for frame and margins hold the three-line warning.
    TxtWarning->setFixedHeight(TxtWarning->fontMetrics().lineSpacing() * 4 + 16);
    CmdOK = named<QPushButton>("CmdOK", QStringLiteral("确定(&O)"));
    // As the default button, it is pressed by Enter, accepting the dialog.
    CmdOK->setDefault(true);
    connect(CmdOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(LabTitle);
    texts->addWidget(LabVer);
    texts->addWidget(LabCopyRight);
    texts->addSpacing(8);
    texts->addWidget(TxtWarning);
    auto* top = new QHBoxLayout;
    top->addWidget(ImaLOGO);
    top->addSpacing(12);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CmdOK);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addLayout(buttons);
    // SetFixedSize makes the dialog take its layout's size hint, so the user cannot resize it.
    all->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(420);
}

}  // namespace nimbra::console
