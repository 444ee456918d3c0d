#pragma once
// "信任本机证书颁发机构": the local authority's SHA-256 fingerprint, to
// compare with what a device shows while it installs the certificate, the
// addresses at which the site serves the certificate, and how each kind of
// device is made to trust it; "保存证书(&S)..." writes the certificate to a
// file of the administrator's choice. Shows plain values: the caller opens
// (or makes) the authority.
#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;
class QTabWidget;

namespace nimbra::console {

struct AuthorityFacts {
    QString fingerprint;   // "AB:CD:..."
    QString pem;           // the certificate
    QStringList addresses;  // where the site serves it, best first
};

class frmTrust : public QDialog {
    Q_OBJECT

public:
    explicit frmTrust(AuthorityFacts facts, QWidget* parent = nullptr);

    QLabel* LabFingerprint = nullptr;
    QLabel* LabAddresses = nullptr;
    QTabWidget* TabTrust = nullptr;
    QPushButton* CmdSave = nullptr;
    QPushButton* CmdOK = nullptr;

private:
    void save();

    AuthorityFacts m_facts;
};

}  // namespace nimbra::console
