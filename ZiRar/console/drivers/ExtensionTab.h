#pragma once
// The settings dialog's tab "扩展 Web 服务": the registered extension drivers
// and their four buttons. "注   册" opens the registration wizard, "删   除"
// removes the selected driver (after a question), "属   性" shows its
// registration and "执行目录" edits its run list. Everything acts on the
// store at once, apart from the settings dialog's Apply. Buttons that need
// a driver do nothing while no row is selected.
#include <QWidget>

#include <optional>

#include "ProgramStarter.h"

class QLabel;
class QPushButton;
class QTreeView;

namespace nimbra::console {

class ConsoleHost;
class ExtensionListModel;

class ExtensionTab : public QWidget {
    Q_OBJECT

public:
    explicit ExtensionTab(ConsoleHost& host, QWidget* parent = nullptr);

    // Empties the list and fills it from the store again.
    void LoadExtensionList();
    ExtensionListModel& model() { return *m_model; }
    // What "高级" of the information dialog starts the settings program with.
    void setProgramStarter(ProgramStarter starter) { m_starter = std::move(starter); }

    QLabel* LabExpList = nullptr;
    QTreeView* ListExp = nullptr;
    QPushButton* CmdRegister = nullptr;
    QPushButton* CmdDelete = nullptr;
    QPushButton* CmdProperties = nullptr;
    QPushButton* CmdRunPath = nullptr;

private:
    void buildFace();
    void registerDriver();
    void DeleteDriver();
    void showProperties();
    void editRunPaths();
    // The selected row, -1 when none is.
    int selectedRow() const;
    // The selected row's type when it can name a driver key and a run list;
    // otherwise nothing (a refusal is shown).
    std::optional<QString> selectedType();

    ConsoleHost& m_host;
    ExtensionListModel* m_model = nullptr;
    ProgramStarter m_starter = systemProgramStarter();
};

}  // namespace nimbra::console
