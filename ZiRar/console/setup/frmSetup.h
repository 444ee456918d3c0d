#pragma once
// The settings dialog "设置": five tabs ("常规", "登录", "访问", "端口",
// "扩展 Web 服务"), then "共享" (folder sharing) and "HTTPS", over "确定(&O)",
// "取消(&C)" and "应用(&A)". It edits the pending settings, which the running site reads only at its next start:
// Apply stores them, OK first reminds the administrator of that (every
// time), then applies and closes, Cancel closes without storing. The
// account lists on "登录" and "访问" (and the tabs "端口" and "扩展 Web 服务")
// act at once, whatever Apply or Cancel does later.
//
// Made for one opening: the owner runs it modally and destroys it when it
// closes, which ends whatever its tabs were doing (SetupTabs.h).
#include <QDialog>

#include <array>
#include <string>
#include <vector>

#include "UrlOpener.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace nimbra::console {

class AccountPanel;
class SharingTab;
class ConsoleHost;
class HttpsTab;
struct SetupValues;
struct SetupContext;
enum class SetupField;

class frmSetup : public QDialog {
    Q_OBJECT

public:
    // opener shows the diary in the system's text editor.
    frmSetup(ConsoleHost& host, UrlOpener opener = systemUrlOpener(), QWidget* parent = nullptr);

    // "应用(&A)": false, with a box saying why, when nothing could be stored.
    bool apply();

    QTabWidget* TabSetup = nullptr;
    // "常规"
    QGroupBox* FraConnect = nullptr;
    std::array<QRadioButton*, 2> OptConnect{};
    QLineEdit* TxtMaxConnect = nullptr;
    QLabel* LabConnectUnit = nullptr;
    QLabel* LabMaxTime = nullptr;
    QLineEdit* TxtMaxTime = nullptr;
    QLabel* LabSeconds = nullptr;
    // Persistent connections (KeepAlive, KeepAliveTime, KeepAliveMax).
    QCheckBox* ChkKeepAlive = nullptr;
    QLabel* LabKeepAliveTime = nullptr;
    QLineEdit* TxtKeepAliveTime = nullptr;
    QLabel* LabKeepAliveSeconds = nullptr;
    QLabel* LabKeepAliveMax = nullptr;
    QLineEdit* TxtKeepAliveMax = nullptr;
    QLabel* LabKeepAliveUnit = nullptr;
    QGroupBox* FraServer = nullptr;
    QLabel* LabServerName = nullptr;
    QLineEdit* TxtServerName = nullptr;
    QLabel* LabRootPath = nullptr;
    QLineEdit* TxtRootPath = nullptr;
    QPushButton* CmdBrowse = nullptr;
    QLabel* LabPort = nullptr;
    QLineEdit* TxtPort = nullptr;
    QLabel* LabServerUrl = nullptr;
    QLineEdit* TxtServerUrl = nullptr;
    QCheckBox* ChkAutoStart = nullptr;
    QGroupBox* FraDiary = nullptr;
    QCheckBox* ChkUseDiary = nullptr;
    QLabel* LabDiaryFormat = nullptr;
    QComboBox* ComDiary = nullptr;
    QLabel* LabDiaryLimit = nullptr;
    QLineEdit* TxtDiaryLimit = nullptr;
    QLabel* LabDiaryLimitUnit = nullptr;
    QLabel* LabDiaryKeep = nullptr;
    QLineEdit* TxtDiaryKeep = nullptr;
    QLabel* LabDiaryKeepUnit = nullptr;
    QPushButton* CmdDiary = nullptr;
    QGroupBox* FraData = nullptr;
    QCheckBox* ChkDataScan = nullptr;
    // "登录"
    QLabel* LabLogin = nullptr;
    std::array<QRadioButton*, 2> OptLogin{};
    AccountPanel* Operators = nullptr;
    // "访问"
    QCheckBox* ChkNeedAuth = nullptr;
    QGroupBox* FraAuth = nullptr;
    std::array<QRadioButton*, 2> OptAuth{};
    QLabel* LabAuthName = nullptr;
    QLineEdit* TxtAuthName = nullptr;
    QLabel* LabAuthPass = nullptr;
    QLineEdit* TxtAuthPass = nullptr;
    AccountPanel* Users = nullptr;
    // "端口", "扩展 Web 服务"
    QWidget* TabPort = nullptr;
    QWidget* TabExtension = nullptr;
    // "共享" and "HTTPS", beyond the specified tabs
    SharingTab* TabSharing = nullptr;
    HttpsTab* TabHttps = nullptr;

    QPushButton* CmdOK = nullptr;
    QPushButton* CmdCancel = nullptr;
    QPushButton* CmdApply = nullptr;

private:
    std::string uploadListFile() const;
    std::vector<std::string> storedUploadFolders() const;
    bool saveUploadFolders();
    void buildFace();
    QWidget* buildGeneralTab();
    QWidget* buildLoginTab();
    QWidget* buildAccessTab();
    void runOpeningSteps();
    void connectControls();

    void showValues(const SetupValues& values);
    SetupValues currentValues() const;
    void enableAuthChoice();
    void enableDiaryChoices(bool enabled);
    void enableKeepAliveChoices(bool enabled);
    SetupContext context(const SetupValues& values) const;
    void showRefused(SetupField field);
    void confirm();
    void browse();
    void viewDiary();

    ConsoleHost& m_host;
    UrlOpener m_opener;
};

}  // namespace nimbra::console
