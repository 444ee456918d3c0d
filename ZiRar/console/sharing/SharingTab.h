#pragma once
// The settings dialog's tab "共享": whether folders without index.htm are
// listed for visitors (ListFolders), the folders that take uploads (the list
// "Sharing/Upload.run" below the program's folder) and the largest file an
// upload may bring (UploadLimit). Like the tab "常规", it shows the pending
// settings and hands its choice back to the dialog's Apply; the list is
// written by Apply too, so Cancel leaves it as it was. The site reads the
// settings at its next start and the list at each upload.
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ServerSettings.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace nimbra::console {

class SharingTab : public QWidget {
    Q_OBJECT

public:
    // root: the document root as the dialog holds it now.
    explicit SharingTab(std::function<QString()> root, QWidget* parent = nullptr);

    void showSettings(const PendingSettings& pending, const std::vector<std::string>& uploadFolders);
    void takeSettings(PendingSettings& pending) const;
    std::vector<std::string> uploadFolders() const;
    // Why the upload folders cannot be kept under the document root root.
    std::optional<QString> uploadRefusal(const QString& root) const;

    QGroupBox* FraSharing = nullptr;
    QCheckBox* ChkListFolders = nullptr;
    QLabel* LabListFolders = nullptr;
    QGroupBox* FraUpload = nullptr;
    QListWidget* LstUploadFolders = nullptr;
    QPushButton* CmdAddUpload = nullptr;
    QPushButton* CmdRemoveUpload = nullptr;
    QLabel* LabUploadLimit = nullptr;
    QSpinBox* TxtUploadLimit = nullptr;
    QLabel* LabUpload = nullptr;

private:
    void addUploadFolder();
    void removeUploadFolder();

    std::function<QString()> m_root;
};

// The folder lies in the document root (or is it).
bool insideRoot(const QString& folder, const QString& root);

}  // namespace nimbra::console
