#pragma once
// The settings dialog's tab "HTTPS": whether the site serves HTTPS beside
// HTTP, on which port, whether plain HTTP requests are sent over to it, and
// which certificate it shows: the one the local certificate authority
// issues (made on first use), or the administrator's PEM chain and key,
// which "检查(&K)" tries at once. The settings go with the dialog's Apply
// like those of the other tabs; the authority's fingerprint and how to
// trust it ("信任说明(&T)...") are there whatever the settings say.
#include <QWidget>

#include <array>

#include "HttpsValues.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace nimbra::console {

class ConsoleHost;
struct AuthorityFacts;

class HttpsTab : public QWidget {
    Q_OBJECT

public:
    explicit HttpsTab(ConsoleHost& host, QWidget* parent = nullptr);

    // The dialog's Apply: the tab's values into pending. False, after a
    // warning that says why (with the tab shown), when they cannot be taken.
    bool takeInto(PendingSettings& pending);

    QCheckBox* ChkUseHttps = nullptr;
    QGroupBox* FraHttps = nullptr;
    QLabel* LabHttpsPort = nullptr;
    QLineEdit* TxtHttpsPort = nullptr;
    QCheckBox* ChkHttpsRedirect = nullptr;
    QGroupBox* FraCertificate = nullptr;
    std::array<QRadioButton*, 2> OptCertificate{};
    QLabel* LabHttpsCert = nullptr;
    QLineEdit* TxtHttpsCert = nullptr;
    QPushButton* CmdHttpsCert = nullptr;
    QLabel* LabHttpsKey = nullptr;
    QLineEdit* TxtHttpsKey = nullptr;
    QPushButton* CmdHttpsKey = nullptr;
    QPushButton* CmdCheckPem = nullptr;
    QGroupBox* FraAuthority = nullptr;
    QLabel* LabFingerprint = nullptr;
    QPushButton* CmdTrust = nullptr;

private:
    void buildFace();
    void connectControls();
    void showValues(const HttpsValues& values);
    HttpsValues currentValues() const;
    void enableFiles();
    void chooseFile(QLineEdit* box, const QString& title);
    void checkPem();
    void showFingerprint();
    void showTrust();
    AuthorityFacts authorityFacts(const QString& fingerprint, const QString& pem) const;

    ConsoleHost& m_host;
};

}  // namespace nimbra::console
