#pragma once
// The registration wizard "扩展 Web 服务驱动程序注册向导": six pages of fields,
// a summary page and a result page. Finish builds an ExpRecord from the
// fields and hands it to the host's RegisterExtension, which checks it and
// stores it; the wizard shows the host's refusal unchanged and stays on the
// summary, so nothing typed is lost. After a registration the caller takes
// the registered record (takeRegistered) to show its row.
//
// Widgets carry their member names as object names (the page panels as
// "PicBack_0" .. "PicBack_7").
#include <QDialog>

#include <array>
#include <optional>

#include "ExpRecord.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace nimbra::console {

class ConsoleHost;

class frmWizard : public QDialog {
    Q_OBJECT

public:
    static constexpr int kSummaryPage = 6;
    static constexpr int kResultPage = 7;

    explicit frmWizard(ConsoleHost& host, QWidget* parent = nullptr);

    // The record the fields make now (State 1).
    ExpRecord record() const;
    // What Finish registered, once; nothing before a registration.
    std::optional<ExpRecord> takeRegistered() { return std::exchange(m_registered, std::nullopt); }
    int WizardPage = 0;

    QLabel* LabWelcome = nullptr;
    QLabel* LabTitle = nullptr;
    QStackedWidget* Pages = nullptr;
    std::array<QWidget*, 8> PicBack{};
    QLineEdit* TxtTitle = nullptr;
    QLineEdit* TxtType = nullptr;
    QLineEdit* TxtRun = nullptr;
    QLineEdit* TxtRunPar = nullptr;
    QLineEdit* TxtSetup = nullptr;
    QLineEdit* TxtCompany = nullptr;
    QLineEdit* TxtVersion = nullptr;
    QLabel* LabInfo = nullptr;
    QLabel* LabReging = nullptr;
    QPushButton* CmdBack = nullptr;
    QPushButton* CmdNext = nullptr;
    QPushButton* CmdCancel = nullptr;

public slots:
    // Cancel and the window's close box: asks first until a registration.
    void reject() override;

private:
    void buildPages();
    void buildButtons();
    void showPage(int page);
    void nextClicked();
    void backClicked();
    void fillSummary();
    void finish();

    ConsoleHost& m_host;
    std::optional<ExpRecord> m_registered;
    bool m_done = false;  // registered: the wizard closes without a question
};

}  // namespace nimbra::console
