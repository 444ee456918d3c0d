#include "frmSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "AccountPanel.h"
#include "ConsoleHost.h"
#include "FolderDialog.h"
#include "HostDiary.h"
#include "HttpsTab.h"
#include "MessageBox.h"
#include "Pictures.h"
#include "SetupTabs.h"
#include "SetupValues.h"
#include "SettingsStore.h"
#include "HostKeys.h"
#include "RunList.h"
#include "SharingTab.h"
#include "WaitCursor.h"

namespace nimbra::console {

namespace {

const QString kSetupTitle = QStringLiteral("设置");
const QString kRestartReminder = QStringLiteral("更改设置后，请重新启动服务器才能使所作的修改生效！");
// ComDiary's items in the order of DiaryFormat's values.
const QString kDiaryFormats[] = {QStringLiteral("Corvanta 日志文件格式"), QStringLiteral("组合日志格式 (Combined)")};
// "查看日志(&D)" is offered when the default diary exists under this fixed
// name, whatever DiaryFile names; the button then opens DiaryFile.
constexpr const char* kFixedDiaryFile = "Diary/Diary.log";

int chosen(const std::array<QRadioButton*, 2>& options) { return options[1]->isChecked() ? 1 : 0; }

}  // namespace

frmSetup::frmSetup(ConsoleHost& host, UrlOpener opener, QWidget* parent)
    : QDialog(parent), m_host(host), m_opener(std::move(opener))
{
    setObjectName("frmSetup");
    setWindowTitle(kSetupTitle);
    setWindowIcon(programIcon(m_host.isRunning()));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    buildFace();  // the account lists are filled as they are made
    runOpeningSteps();
    connectControls();
}

void frmSetup::runOpeningSteps()
{
    const SetupValues values = shownValues(m_host.state().pending());
    OptConnect[1]->setChecked(true);
    for (const QString& format : kDiaryFormats)
        ComDiary->addItem(format);
    showValues(values);
    enableDiaryChoices(ChkUseDiary->isChecked());
    CmdDiary->setEnabled(QFileInfo::exists(QString::fromStdString(m_host.state().AppPath) + kFixedDiaryFile));
    Operators->setActive(OptLogin[1]->isChecked());
    FraAuth->setEnabled(ChkNeedAuth->isChecked());
    enableAuthChoice();
    TabPort = makePortTab(m_host, TabSetup);
    TabSetup->addTab(TabPort, QStringLiteral("端口"));
    TabExtension = makeExtensionTab(m_host, TabSetup);
    TabSetup->addTab(TabExtension, QStringLiteral("扩展 Web 服务"));
    TabSharing = new SharingTab([this] { return TxtRootPath->text().trimmed(); }, TabSetup);
    TabSharing->showSettings(m_host.state().pending(), storedUploadFolders());
    TabSetup->addTab(TabSharing, QStringLiteral("共享"));
    TabSetup->addTab(TabHttps = new HttpsTab(m_host, TabSetup), QStringLiteral("HTTPS"));
}

void frmSetup::showValues(const SetupValues& v)
{
    TxtMaxConnect->setText(v.maxConnect);
    TxtMaxTime->setText(v.maxTime);
    ChkKeepAlive->setChecked(v.keepAlive);
    TxtKeepAliveTime->setText(v.keepAliveTime);
    TxtKeepAliveMax->setText(v.keepAliveMax);
    enableKeepAliveChoices(v.keepAlive);
    TxtServerName->setText(v.serverName);
    TxtRootPath->setText(v.rootPath);
    TxtPort->setText(v.port);
    TxtServerUrl->setText(v.serverUrl);
    ChkAutoStart->setChecked(v.autoStart);
    ChkUseDiary->setChecked(v.useDiary);
    ComDiary->setCurrentIndex(v.diaryFormat);
    TxtDiaryLimit->setText(v.diaryLimit);
    TxtDiaryKeep->setText(v.diaryKeep);
    ChkDataScan->setChecked(v.dataScan);
    OptLogin[v.loginOption]->setChecked(true);
    ChkNeedAuth->setChecked(v.needAuth);
    OptAuth[v.authOption]->setChecked(true);
    TxtAuthName->setText(v.authName);
    TxtAuthPass->setText(v.authPass);
}

SetupValues frmSetup::currentValues() const
{
    SetupValues v;
    v.maxConnect = TxtMaxConnect->text();
    v.maxTime = TxtMaxTime->text();
    v.keepAlive = ChkKeepAlive->isChecked();
    v.keepAliveTime = TxtKeepAliveTime->text();
    v.keepAliveMax = TxtKeepAliveMax->text();
    v.serverName = TxtServerName->text();
    v.rootPath = TxtRootPath->text();
    v.port = TxtPort->text();
    v.serverUrl = TxtServerUrl->text();
    v.autoStart = ChkAutoStart->isChecked();
    v.useDiary = ChkUseDiary->isChecked();
    v.diaryFormat = ComDiary->currentIndex() == 1 ? 1 : 0;
    v.diaryLimit = TxtDiaryLimit->text();
    v.diaryKeep = TxtDiaryKeep->text();
    v.dataScan = ChkDataScan->isChecked();
    v.loginOption = chosen(OptLogin);
    v.needAuth = ChkNeedAuth->isChecked();
    v.authOption = chosen(OptAuth);
    v.authName = TxtAuthName->text();
    v.authPass = TxtAuthPass->text();
    return v;
}

void frmSetup::connectControls()
{
    connect(ChkUseDiary, &QCheckBox::toggled, this, &frmSetup::enableDiaryChoices);
    connect(ChkKeepAlive, &QCheckBox::toggled, this, &frmSetup::enableKeepAliveChoices);
    connect(ChkNeedAuth, &QCheckBox::toggled, FraAuth, &QWidget::setEnabled);
    connect(OptConnect[1], &QRadioButton::toggled, TxtMaxConnect, &QWidget::setEnabled);
    connect(OptLogin[1], &QRadioButton::toggled, Operators, &AccountPanel::setActive);
    connect(OptAuth[1], &QRadioButton::toggled, this, &frmSetup::enableAuthChoice);
    connect(CmdBrowse, &QPushButton::clicked, this, &frmSetup::browse);
    connect(CmdDiary, &QPushButton::clicked, this, &frmSetup::viewDiary);
    connect(CmdOK, &QPushButton::clicked, this, &frmSetup::confirm);
    connect(CmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(CmdApply, &QPushButton::clicked, this, &frmSetup::apply);
}

void frmSetup::enableAuthChoice()
{
    const bool listed = OptAuth[1]->isChecked();
    Users->setActive(listed);
    for (QWidget* common : std::initializer_list<QWidget*>{LabAuthName, TxtAuthName, LabAuthPass, TxtAuthPass})
        common->setEnabled(!listed);
}

void frmSetup::enableKeepAliveChoices(bool enabled)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{LabKeepAliveTime, TxtKeepAliveTime, LabKeepAliveSeconds,
                                                           LabKeepAliveMax, TxtKeepAliveMax, LabKeepAliveUnit})
        widget->setEnabled(enabled);
}

void frmSetup::enableDiaryChoices(bool enabled)
{
    for (QWidget* choice : std::initializer_list<QWidget*>{LabDiaryFormat, ComDiary, LabDiaryLimit, TxtDiaryLimit,
                                                           LabDiaryLimitUnit, LabDiaryKeep, TxtDiaryKeep,
                                                           LabDiaryKeepUnit})
        choice->setEnabled(enabled);
}

bool frmSetup::apply()
{
    PendingSettings pending = m_host.state().pending();
    const SetupValues values = currentValues();
    if (const auto refusal = refusalOf(values, context(values))) {
        MessageBox::warning(this, kSetupTitle, refusal->text);
        showRefused(refusal->field);
        return false;
    }
    QString problem;
    takeValues(values, pending, &problem);
    TabSharing->takeSettings(pending);
    if (const auto refusal = TabSharing->uploadRefusal(values.rootPath)) {
        MessageBox::warning(this, kSetupTitle, *refusal);
        TabSetup->setCurrentWidget(TabSharing);
        return false;
    }
    if (!TabHttps->takeInto(pending))
        return false;
    bool saved = false;
    {
        WaitCursor busy;  // a new common password is hashed
        saved = m_host.saveSettings(pending, &problem);
    }
    if (!saved) {
        MessageBox::warning(this, kSetupTitle, problem);
        return false;
    }
    // Stored as its hash now; the clear text goes.
    TxtAuthPass->clear();
    return saveUploadFolders();
}

std::string frmSetup::uploadListFile() const
{
    return m_host.state().AppPath + std::string(kUploadListFile);
}

std::vector<std::string> frmSetup::storedUploadFolders() const
{
    return readRunList(uploadListFile()).value_or(std::vector<std::string>());
}

// Written only when changed: a site without uploads keeps no list at all.
bool frmSetup::saveUploadFolders()
{
    const std::vector<std::string> folders = TabSharing->uploadFolders();
    if (folders == storedUploadFolders())
        return true;
    std::string error;
    if (writeRunList(uploadListFile(), folders, &error))
        return true;
    MessageBox::warning(this, kSetupTitle,
                        QStringLiteral("接受上传的文件夹没有保存：") + QString::fromStdString(error));
    return false;
}

SetupContext frmSetup::context(const SetupValues& values) const
{
    SetupContext context;
    context.operatorCount = m_host.state().accounts()->OperatorEntries.size();
    // Only asked when it matters: a hash takes a moment to check.
    if (values.needAuth && values.authOption == 0 && values.authPass.isEmpty()) {
        WaitCursor busy;
        context.commonPasswordIsDefault = isDefaultAuthPass(m_host.state().pending().AuthPass);
    }
    return context;
}

void frmSetup::showRefused(SetupField field)
{
    const auto show = [this](int tab, QWidget* box) {
        TabSetup->setCurrentIndex(tab);
        box->setFocus();
        if (auto* line = qobject_cast<QLineEdit*>(box))
            line->selectAll();
    };
    switch (field) {
    case SetupField::MaxConnect: show(0, TxtMaxConnect); break;
    case SetupField::Port: show(0, TxtPort); break;
    case SetupField::Operators: show(1, OptLogin[1]); break;
    case SetupField::CommonPassword: show(2, TxtAuthPass); break;
    }
}

void frmSetup::confirm()
{
    // A refusal first: nothing would be stored for the reminder to be about.
    const SetupValues values = currentValues();
    if (const auto refusal = refusalOf(values, context(values))) {
        MessageBox::warning(this, kSetupTitle, refusal->text);
        showRefused(refusal->field);
        return;
    }
    MessageBox::information(this, kSetupTitle, kRestartReminder);
    if (apply())
        accept();
}

void frmSetup::browse()
{
    const QString folder = FolderDialog::choose(this, QStringLiteral("选择 Web 站点的根目录"), TxtRootPath->text());
    if (!folder.isEmpty())
        TxtRootPath->setText(folder);
}

void frmSetup::viewDiary()
{
    m_opener(QUrl::fromLocalFile(QString::fromStdString(DiaryPath(m_host.state()))));
}

}  // namespace nimbra::console
