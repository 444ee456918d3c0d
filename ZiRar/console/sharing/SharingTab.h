#pragma once
// The settings dialog's tab "共享": whether folders without index.htm are
// listed for visitors (ListFolders). Like the tab "常规", it shows the
// pending settings and hands its choice back to the dialog's Apply; the
// site reads it at its next start.
#include <QWidget>

#include "ServerSettings.h"

class QCheckBox;
class QGroupBox;
class QLabel;

namespace nimbra::console {

class SharingTab : public QWidget {
    Q_OBJECT

public:
    explicit SharingTab(QWidget* parent = nullptr);

    void showSettings(const PendingSettings& pending);
    void takeSettings(PendingSettings& pending) const;

    QGroupBox* FraSharing = nullptr;
    QCheckBox* ChkListFolders = nullptr;
    QLabel* LabListFolders = nullptr;
};

}  // namespace nimbra::console
