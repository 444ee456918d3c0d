/*
 * Builds the settings dialog's HTTPS tab and moves its values between the widgets and the pending
 * settings. The constructor lays out the controls and fills them from the pending settings through
 * shownHttpsValues. It then shows the local authority's fingerprint, and only after that connects
 * the signals, so filling the boxes runs no handlers. On Apply, takeInto hands the boxes to
 * takeHttpsValues and, when they are refused, brings this tab forward before warning. checkPem
 * tries the chosen PEM files at once. showTrust opens or creates the authority and passes its
 * fingerprint, certificate and addresses to frmTrust.
 */
#include "HttpsTab.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <ctime>

#include "ConsoleFonts.h"
#include "ConsoleHost.h"
#include "FileDialog.h"
#include "HttpsRoutes.h"
#include "HttpsSetup.h"
#include "LanAddresses.h"
#include "LocalAuthority.h"
#include "MessageBox.h"
#include "NamedWidget.h"
#include "PemFiles.h"
#include "WaitCursor.h"
#include "frmTrust.h"

namespace nimbra::console {

namespace {

const QString kTabTitle = QStringLiteral("HTTPS");
// The file dialog's filter: the usual PEM extensions for certificates and keys first, then any
// file.
const QString kPemFilter = QStringLiteral("PEM 文件 (*.pem *.crt *.cer *.key);;所有文件 (*)");
// The fixed width, in pixels, of the port box; the grid's stretch column takes the rest of the
// row.
constexpr int kNumberBoxWidth = 64;
// The left margin that sets the file rows in under the second radio button, so they read as
// belonging to it.
constexpr int kIndent = 22;

// A caption in the aligned caption font, tied to the box it names as its buddy.
QLabel* caption(const char* name, const QString& text, QWidget* buddy)
{
    auto* label = named<QLabel>(name, text);
    label->setFont(alignedCaptionFont(label->font()));
    label->setBuddy(buddy);
    return label;
}

QPushButton* button(const char* name, const QString& text)
{
    auto* made = named<QPushButton>(name, text);
    // Without this, a focused push button in the dialog could take the Enter key as its default.
    made->setAutoDefault(false);
    return made;
}

// Converts seconds since the epoch to a local-time date of the form yyyy-MM-dd for the check's
// report.
QString dateOf(std::time_t when)
{
    return QDateTime::fromSecsSinceEpoch(when).toString(QStringLiteral("yyyy-MM-dd"));
}

// Each opening of the authority derives its folder from the host's AppPath, so showFingerprint and
// showTrust look in the same place.
std::string authorityFolder(ConsoleHost& host) { return tls::authorityFolderOf(host.state().AppPath); }

}  // namespace

HttpsTab::HttpsTab(ConsoleHost& host, QWidget* parent) : QWidget(parent), m_host(host)
{
    setObjectName("TabHttps");
    buildFace();
    showValues(shownHttpsValues(m_host.state().pending()));
    showFingerprint();
    connectControls();
}

void HttpsTab::buildFace()
{
    ChkUseHttps = named<QCheckBox>("ChkUseHttps", QStringLiteral("在 HTTP 之外，同时以 HTTPS（加密连接）提供本站点"));

    FraHttps = named<QGroupBox>("FraHttps", QStringLiteral("HTTPS："));
    TxtHttpsPort = named<QLineEdit>("TxtHttpsPort");
    TxtHttpsPort->setFixedWidth(kNumberBoxWidth);
    LabHttpsPort = caption("LabHttpsPort", QStringLiteral("端口："), TxtHttpsPort);
    ChkHttpsRedirect = named<QCheckBox>("ChkHttpsRedirect", QStringLiteral("将 HTTP 访问转到 HTTPS"));
    auto* https = new QGridLayout(FraHttps);
    https->addWidget(LabHttpsPort, 0, 0);
    https->addWidget(TxtHttpsPort, 0, 1, Qt::AlignLeft);
    https->addWidget(ChkHttpsRedirect, 1, 0, 1, 2);
    // Column 1 takes the spare width, so the left-aligned port box keeps its fixed width.
    https->setColumnStretch(1, 1);

    FraCertificate = named<QGroupBox>("FraCertificate", QStringLiteral("证书："));
    OptCertificate = {named<QRadioButton>("OptCertificate_0", QStringLiteral("使用本机证书颁发机构签发的证书（自动生成）")),
                      named<QRadioButton>("OptCertificate_1", QStringLiteral("使用以下 PEM 格式的证书链和私钥："))};
    // The ids 0 and 1 match HttpsValues::certificateOption, which indexes OptCertificate the same
    // way; the group belongs to the frame.
    auto* group = new QButtonGroup(FraCertificate);
    group->addButton(OptCertificate[0], 0);
    group->addButton(OptCertificate[1], 1);
    TxtHttpsCert = named<QLineEdit>("TxtHttpsCert");
    TxtHttpsKey = named<QLineEdit>("TxtHttpsKey");
    CmdHttpsCert = button("CmdHttpsCert", QStringLiteral("浏览(&R)..."));
    CmdHttpsKey = button("CmdHttpsKey", QStringLiteral("浏览(&Y)..."));
    CmdCheckPem = button("CmdCheckPem", QStringLiteral("检查(&K)"));
    LabHttpsCert = caption("LabHttpsCert", QStringLiteral("证书链："), TxtHttpsCert);
    LabHttpsKey = caption("LabHttpsKey", QStringLiteral("私钥  ："), TxtHttpsKey);
    auto* files = new QGridLayout;
    files->setContentsMargins(kIndent, 0, 0, 0);
    files->addWidget(LabHttpsCert, 0, 0);
    files->addWidget(TxtHttpsCert, 0, 1);
    files->addWidget(CmdHttpsCert, 0, 2);
    files->addWidget(LabHttpsKey, 1, 0);
    files->addWidget(TxtHttpsKey, 1, 1);
    files->addWidget(CmdHttpsKey, 1, 2);
    // The check button sits under the two browse buttons, in their column.
    files->addWidget(CmdCheckPem, 2, 2);
    files->setColumnStretch(1, 1);
    auto* certificate = new QVBoxLayout(FraCertificate);
    certificate->addWidget(OptCertificate[0]);
    certificate->addWidget(OptCertificate[1]);
    certificate->addLayout(files);

    FraAuthority = named<QGroupBox>("FraAuthority", QStringLiteral("本机证书颁发机构："));
    LabFingerprint = named<QLabel>("LabFingerprint");
    // Plain text, so an error message put here is shown as written and never read as markup.
    LabFingerprint->setTextFormat(Qt::PlainText);
    LabFingerprint->setWordWrap(true);
    LabFingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    CmdTrust = button("CmdTrust", QStringLiteral("信任说明(&T)..."));
    auto* authority = new QGridLayout(FraAuthority);
    // Top-aligned, so the caption stays level with the first line when a long fingerprint wraps.
    authority->addWidget(named<QLabel>("LabFingerprintCaption", QStringLiteral("SHA-256 指纹：")), 0, 0, Qt::AlignTop);
    authority->addWidget(LabFingerprint, 0, 1);
    authority->addWidget(CmdTrust, 1, 1, Qt::AlignRight);
    authority->setColumnStretch(1, 1);

    auto* all = new QVBoxLayout(this);
    all->addWidget(ChkUseHttps);
    all->addWidget(FraHttps);
    all->addWidget(FraCertificate);
    all->addWidget(FraAuthority);
    all->addStretch();
}

void HttpsTab::connectControls()
{
    // Only the two settings frames follow the check box; FraAuthority is never disabled, so the
    // fingerprint and the trust button stay usable with HTTPS off.
    connect(ChkUseHttps, &QCheckBox::toggled, FraHttps, &QWidget::setEnabled);
    connect(ChkUseHttps, &QCheckBox::toggled, FraCertificate, &QWidget::setEnabled);
    // The two options are exclusive, so choosing either one toggles OptCertificate[1], and this
    // single connection covers both.
    connect(OptCertificate[1], &QRadioButton::toggled, this, &HttpsTab::enableFiles);
    connect(CmdHttpsCert, &QPushButton::clicked, this,
            [this] { chooseFile(TxtHttpsCert, QStringLiteral("选择证书链文件（PEM 格式）")); });
    connect(CmdHttpsKey, &QPushButton::clicked, this,
            [this] { chooseFile(TxtHttpsKey, QStringLiteral("选择私钥文件（PEM 格式）")); });
    connect(CmdCheckPem, &QPushButton::clicked, this, &HttpsTab::checkPem);
    connect(CmdTrust, &QPushButton::clicked, this, &HttpsTab::showTrust);
}

void HttpsTab::showValues(const HttpsValues& v)
{
    ChkUseHttps->setChecked(v.useHttps);
    TxtHttpsPort->setText(v.port);
    ChkHttpsRedirect->setChecked(v.redirect);
    // certificateOption must be 0 or 1, since it indexes the two-element array; shownHttpsValues
    // only ever gives those.
    OptCertificate[v.certificateOption]->setChecked(true);
    TxtHttpsCert->setText(v.certificateFile);
    TxtHttpsKey->setText(v.keyFile);
    // Set directly here because the constructor calls this before connectControls, and because
    // setChecked with an unchanged value emits no toggled signal.
    FraHttps->setEnabled(v.useHttps);
    FraCertificate->setEnabled(v.useHttps);
    enableFiles();
}

HttpsValues HttpsTab::currentValues() const
{
    HttpsValues v;
    v.useHttps = ChkUseHttps->isChecked();
    v.port = TxtHttpsPort->text();
    v.redirect = ChkHttpsRedirect->isChecked();
    // Any state in which the second option is not checked counts as the local authority's
    // certificate.
    v.certificateOption = OptCertificate[1]->isChecked() ? 1 : 0;
    v.certificateFile = TxtHttpsCert->text();
    v.keyFile = TxtHttpsKey->text();
    return v;
}

// Takes nothing into pending while refused; takeHttpsValues has then left pending unchanged and
// filled refusal.
bool HttpsTab::takeInto(PendingSettings& pending)
{
    QString refusal;
    if (takeHttpsValues(currentValues(), pending, &refusal))
        return true;
    // A QTabWidget keeps its pages inside a stacked widget, so the direct parent is not the tab
    // widget; walk up to the first one and show this page.
    for (QWidget* above = parentWidget(); above; above = above->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(above)) {
            tabs->setCurrentWidget(this);
            break;
        }
    }
    // The warning carries the dialog window's own title rather than the tab's.
    MessageBox::warning(this, window()->windowTitle(), refusal);
    return false;
}

void HttpsTab::enableFiles()
{
    // The file rows are enabled only for the administrator's own certificate. Inside a disabled
    // FraCertificate they stay disabled whatever this sets.
    const bool own = OptCertificate[1]->isChecked();
    for (QWidget* widget : std::initializer_list<QWidget*>{LabHttpsCert, TxtHttpsCert, CmdHttpsCert, LabHttpsKey,
                                                           TxtHttpsKey, CmdHttpsKey, CmdCheckPem})
        widget->setEnabled(own);
}

void HttpsTab::chooseFile(QLineEdit* box, const QString& title)
{
    // The dialog opens at the path already in the box; an empty result means it was cancelled, and
    // the box keeps its text.
    const QString path = FileDialog::chooseToOpen(this, title, box->text(), kPemFilter);
    if (!path.isEmpty())
        box->setText(path);
}

// Checks the trimmed texts as typed, not the stored settings, and stores nothing;
// loadPemCredential fills error when it gives no credential.
void HttpsTab::checkPem()
{
    const std::string certificateFile = TxtHttpsCert->text().trimmed().toStdString();
    const std::string keyFile = TxtHttpsKey->text().trimmed().toStdString();
    std::string error;
    const std::optional<tls::TlsCredential> credential = tls::loadPemCredential(certificateFile, keyFile, &error);
    if (!credential) {
        MessageBox::warning(this, kTabTitle, QString::fromStdString(error));
        return;
    }
    // The first certificate of the loaded chain is taken as the one the site shows, and its name
    // and expiry are reported.
    X509* leaf = credential->chain[0].get();
    // The two-string arg fills %1 and %2, then the chain's size fills %3; a leaf with one
    // intermediate, for example, reports 2.
    const QString facts = QStringLiteral("证书：%1\n有效期至：%2\n证书链中的证书：%3 个")
                              .arg(QString::fromStdString(tls::commonNameOf(leaf)), dateOf(tls::notAfterOf(leaf)))
                              .arg(credential->chain.size());
    // An expired certificate is reported as a warning with the same facts, instead of the success
    // message.
    if (tls::notAfterOf(leaf) < std::time(nullptr)) {
        MessageBox::warning(this, kTabTitle, QStringLiteral("证书已经过期，浏览器会拒绝它。\n\n") + facts);
        return;
    }
    MessageBox::information(this, kTabTitle, QStringLiteral("证书与私钥可以使用。\n\n") + facts);
}

// Only opens the authority and never creates it. There are three outcomes: the fingerprint, the
// error text, or, when neither exists, a note that it is not made yet.
void HttpsTab::showFingerprint()
{
    std::string error;
    const std::optional<tls::LocalAuthority> authority = tls::LocalAuthority::open(authorityFolder(m_host), &error);
    if (authority)
        LabFingerprint->setText(QString::fromStdString(authority->fingerprint()));
    else if (!error.empty())
        LabFingerprint->setText(QString::fromStdString(error));
    else
        LabFingerprint->setText(QStringLiteral("尚未生成：第一次以 HTTPS 启动网站，或点击“信任说明”时生成。"));
}

// Unlike showFingerprint, this makes the authority when none exists yet. Its name is built from
// the host's user, computer and the current time.
void HttpsTab::showTrust()
{
    std::string error;
    std::optional<tls::LocalAuthority> authority;
    {
        // The busy cursor lasts only for this block, which ends before any message box or dialog
        // appears.
        WaitCursor busy;
        const HostState& state = m_host.state();
        const std::time_t now = std::time(nullptr);
        authority = tls::LocalAuthority::openOrCreate(
            authorityFolder(m_host), tls::authorityNameFor(state.HostUserName, state.HostComputerName, now), now, &error);
    }
    // Refreshed whatever the outcome, since this call may just have created the authority or met
    // an error worth showing.
    showFingerprint();
    if (!authority) {
        MessageBox::warning(this, kTabTitle, QString::fromStdString(error));
        return;
    }
    // Runs modally; the dialog gets plain copies of the values, not the authority itself.
    frmTrust trust(authorityFacts(QString::fromStdString(authority->fingerprint()),
                                  QString::fromStdString(authority->certificatePem())),
                   this);
    trust.exec();
}

// The addresses are plain HTTP on the pending settings' HTTP port, since a device fetches the
// certificate before it trusts HTTPS. The LAN addresses come first, in lanAddresses order, then
// ServerUrl when it is set. frmTrust fills its steps with the first address.
AuthorityFacts HttpsTab::authorityFacts(const QString& fingerprint, const QString& pem) const
{
    AuthorityFacts facts{fingerprint, pem, {}};
    const int port = m_host.state().pending().Port;
    const QString path = QString::fromUtf8(tls::kAuthorityUrl.data(), static_cast<int>(tls::kAuthorityUrl.size())).mid(1);
    for (const platform::LanAddress& address : platform::lanAddresses())
        facts.addresses.append(QString::fromStdString(platform::siteAddress("http", address, port)) + path);
    const std::string host = m_host.state().pending().ServerUrl;
    if (!host.empty())
        facts.addresses.append(QString::fromStdString(platform::siteAddress("http", host, port)) + path);
    return facts;
}

}  // namespace nimbra::console
