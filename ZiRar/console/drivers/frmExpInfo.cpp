/*
 * Reads one driver's ExpRecord from the store by type when the dialog is built, and shows its
 * seven values as plain text in one label. The 高级 button hands the record's Setup command line to
 * the ProgramStarter the dialog was given. extensionInformation formats a record on its own, with
 * no dialog needed.
 */
#include "frmExpInfo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ConsoleFonts.h"
#include "ConsoleHost.h"
#include "ExtensionRegistry.h"
#include "MessageBox.h"

namespace nimbra::console {

QString extensionInformation(const ExpRecord& record)
{
    // Each caption fills twelve half-width cells, counting a Chinese character as two: four
    // characters plus four spaces, six plus none, two plus eight. Pointers avoid copying the
    // record's strings.
    const std::array<std::pair<QString, const std::string*>, 7> lines = {{
        {QStringLiteral("标题说明    ： "), &record.Title},
        {QStringLiteral("类型或扩展名： "), &record.ExpType},
        {QStringLiteral("公司        ： "), &record.Company},
        {QStringLiteral("版本        ： "), &record.Version},
        {QStringLiteral("执行库      ： "), &record.Command},
        {QStringLiteral("执行参数    ： "), &record.Parameter},
        {QStringLiteral("设置调用    ： "), &record.Setup},
    }};
    QString text;
    for (const auto& [caption, value] : lines)
        text += caption + QString::fromStdString(*value) + "\n\n";
    return text;
}

frmExpInfo::frmExpInfo(ConsoleHost& host, const QString& expType, ProgramStarter starter, QWidget* parent)
    : QDialog(parent), m_record(ReadExtension(host.state().RegObj, expType.toStdString())),
      m_starter(std::move(starter))
{
    setObjectName("frmExpInfo");
    setWindowTitle(QStringLiteral("属性"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    LabInfo = new QLabel(extensionInformation(m_record), this);
    LabInfo->setObjectName("LabInfo");
    // Plain text, so values from the store are never interpreted as rich-text markup.
    LabInfo->setTextFormat(Qt::PlainText);
    LabInfo->setWordWrap(true);
    LabInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LabInfo->setFont(alignedCaptionFont(LabInfo->font()));
    LabInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    CmdOK = new QPushButton(QStringLiteral("确定(&O)"), this);
    CmdOK->setObjectName("CmdOK");
    CmdOK->setDefault(true);
    CmdSetup = new QPushButton(QStringLiteral("高级"), this);
    CmdSetup->setObjectName("CmdSetup");
    // With no Setup command there is nothing for 高级 to start, so the button is disabled.
    CmdSetup->setEnabled(!m_record.Setup.empty());
    connect(CmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(CmdSetup, &QPushButton::clicked, this, &frmExpInfo::runSetup);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CmdOK);
    buttons->addWidget(CmdSetup);
    auto* all = new QVBoxLayout(this);
    all->addWidget(LabInfo, 1);
    all->addLayout(buttons);
    setMinimumWidth(440);
}

void frmExpInfo::runSetup()
{
    QString error;
    // The started program is not waited for. A false result carries its reason in error, shown
    // below a fixed heading.
    if (!m_starter(QString::fromStdString(m_record.Setup), &error))
        MessageBox::warning(this, windowTitle(), QStringLiteral("驱动程序的设置程序没有启动：\n\n") + error);
}

}  // namespace nimbra::console
