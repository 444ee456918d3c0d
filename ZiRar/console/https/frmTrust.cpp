/*
 * Builds the trust dialog from AuthorityFacts that its caller supplies. The fingerprint and every
 * address appear in selectable labels, and each device from trustSteps gets a tab whose %1 is
 * filled with the first address. A save button writes the PEM text to a chosen file. The dialog
 * keeps its own copy of the facts, which save reads later.
 */
#include "frmTrust.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ConsoleFonts.h"
#include "FileDialog.h"
#include "HttpsTexts.h"
#include "MessageBox.h"
#include "NamedWidget.h"

namespace nimbra::console {

namespace {

const QString kTrustTitle = QStringLiteral("信任本机证书颁发机构");

// Selectable plain text, so the fingerprint, addresses and commands can be copied exactly.
// Top-left alignment keeps short texts at the top of tall tab pages.
QLabel* selectableText(const char* name, const QString& text)
{
    auto* label = named<QLabel>(name, text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

frmTrust::frmTrust(AuthorityFacts facts, QWidget* parent) : QDialog(parent), m_facts(std::move(facts))
{
    setObjectName("frmTrust");
    setWindowTitle(kTrustTitle);
    // Removes the title bar's context-help button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setFont(consoleFont());

    auto* intro = named<QLabel>("LabIntro", QStringLiteral(
        "各设备信任本机的证书颁发机构后，就信任本站点的 HTTPS 证书。安装时请核对设备显示的 SHA-256 指纹与下面的一致。"));
    intro->setWordWrap(true);
    LabFingerprint = selectableText("LabFingerprint", m_facts.fingerprint);
    // One address per line, in the order the caller gave, best first.
    LabAddresses = selectableText("LabAddresses", m_facts.addresses.join("\n"));
    auto* shown = new QGridLayout;
    shown->addWidget(named<QLabel>("LabFingerprintCaption", QStringLiteral("SHA-256 指纹：")), 0, 0, Qt::AlignTop);
    shown->addWidget(LabFingerprint, 0, 1);
    shown->addWidget(named<QLabel>("LabAddressesCaption", QStringLiteral("证书地址：")), 1, 0, Qt::AlignTop);
    shown->addWidget(LabAddresses, 1, 1);
    shown->setColumnStretch(1, 1);

    TabTrust = named<QTabWidget>("TabTrust");
    // value(0) gives an empty string when there are no addresses, so the steps then show a blank
    // address instead of indexing past the end.
    const QString address = m_facts.addresses.value(0);
    for (const TrustSteps& device : trustSteps()) {
        // Every page shares the name "PageTrust"; the label inside carries the device's own object
        // name.
        auto* page = named<QWidget>("PageTrust");
        auto* steps = selectableText(device.objectName, device.steps.arg(address));
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(steps);
        layout->addStretch();
        TabTrust->addTab(page, device.device);
    }

    CmdSave = named<QPushButton>("CmdSave", QStringLiteral("保存证书(&S)..."));
    // Only CmdOK is the default, so Enter closes the dialog instead of opening the save dialog.
    CmdSave->setAutoDefault(false);
    CmdOK = named<QPushButton>("CmdOK", QStringLiteral("确定(&O)"));
    CmdOK->setDefault(true);
    connect(CmdSave, &QPushButton::clicked, this, &frmTrust::save);
    connect(CmdOK, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CmdSave);
    buttons->addStretch();
    buttons->addWidget(CmdOK);

    auto* all = new QVBoxLayout(this);
    all->addWidget(intro);
    all->addLayout(shown);
    // Stretch factor 1 gives the tab pages any extra height when the dialog is resized.
    all->addWidget(TabTrust, 1);
    all->addLayout(buttons);
    resize(720, 440);
}

// The suggested file name matches the one the trust steps tell the reader to use; an empty path
// means the save was cancelled.
void frmTrust::save()
{
    const QString path = FileDialog::chooseToSave(this, QStringLiteral("保存证书颁发机构的证书"),
                                                  QStringLiteral("nimbra-ca.crt"),
                                                  QStringLiteral("证书 (*.crt *.pem);;所有文件 (*)"));
    if (path.isEmpty())
        return;
    QFile file(path);
    // Success needs the open, a write of every UTF-8 byte and a flush; a short write counts as a
    // failure. Truncate replaces an existing file's contents, and QFile closes the file when it
    // goes out of scope.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(m_facts.pem.toUtf8()) != m_facts.pem.toUtf8().size()
        || !file.flush()) {
        MessageBox::warning(this, kTrustTitle,
                            QStringLiteral("无法写入 “%1”：%2").arg(path, file.errorString()));
        return;
    }
    MessageBox::information(this, kTrustTitle, QStringLiteral("证书已保存到 “%1”。").arg(path));
}

}  // namespace nimbra::console
