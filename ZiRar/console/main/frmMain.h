#pragma once
// The console's main window: says whether the site runs, shows its live
// figures, starts and stops it from the menu labels or the tray, hides to
// the tray, opens the site and its help pages, and shows the about box.
// It talks only to the ConsoleHost; widgets carry their member names as
// object names (the label arrays as "FLabMenu_0", "Labmsg_0", ...).
//
// Minimising hides the window to the tray; where no tray is, the window
// stays minimised on the task bar, the only way back a user then has.
#include <QMenu>
#include <QWidget>

#include <array>

#include "ConsoleTray.h"
#include "FLabel.h"
#include "UrlOpener.h"

class QLabel;
class QFrame;

namespace nimbra {
struct ServerStatus;
}

namespace nimbra::console {

class ClickLabel;
class ConsoleHost;
class SiteAddressPanel;
class AuthorityQrPanel;

class frmMain : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 637;
    static constexpr int kHeight = 484;
    // Colours as 32-bit numbers, red in the low byte.
    static constexpr uint32_t kBandColor = 0x006E3D0B;
    static constexpr uint32_t kMenuTextColor = 0x00FFFFFF;
    static constexpr uint32_t kMenuHoverColor = 0x0000FFFF;

    frmMain(ConsoleHost& host, UrlOpener opener = systemUrlOpener(), QWidget* parent = nullptr);
    ~frmMain() override;

    // The start's last steps: "Hide" keeps the window out of sight and
    // starts serving at once; otherwise the window shows, the site stopped.
    void load(bool hidden);
    // Shows the window whatever its state (the tray's show item, or a
    // second start of the program).
    void bringForward();
    // The unload: the site stopped, the tray item removed, the settings
    // written back when they changed. Runs once; then unloaded() is emitted.
    void unload();
    bool isMainHidden() const { return m_mainHidden; }
    ConsoleTray& tray() { return m_tray; }

    QLabel* PicTitle = nullptr;
    QLabel* LabColor = nullptr;
    std::array<Sheetcap::FLabel*, 3> FLabMenu{};
    QLabel* LabColor1 = nullptr;
    QLabel* LabInfo = nullptr;
    QLabel* ImaSite = nullptr;
    SiteAddressPanel* PanSiteAddresses = nullptr;  // in ImaSite's place while it shows
    std::array<QLabel*, 6> Labmsg{};
    ClickLabel* LabUrl = nullptr;
    QLabel* LabStartTime = nullptr;
    QLabel* LabUseConnect = nullptr;
    QLabel* LabBytes = nullptr;
    QLabel* LabMaxConnect = nullptr;
    QLabel* LabResource = nullptr;
    QLabel* LabHttpsCaption = nullptr;  // the HTTPS address, while it listens
    ClickLabel* LabHttpsUrl = nullptr;
    AuthorityQrPanel* PanAuthority = nullptr;  // the authority's certificate for phones
    QLabel* ImaLOGO = nullptr;
    QLabel* LabVer = nullptr;
    QLabel* LabCopy = nullptr;
    ClickLabel* LabProblem = nullptr;
    std::array<QLabel*, 4> ImaCorner{};
    QFrame* Line1 = nullptr;
    QFrame* Line2 = nullptr;
    QFrame* Line3 = nullptr;
    QFrame* Line4 = nullptr;
    QMenu* Mnu_Hide_Help = nullptr;
    QAction* Mnu_Hide_Help_Help = nullptr;
    QAction* Mnu_Hide_Help_About = nullptr;

signals:
    void unloaded();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildFace();
    void buildStatusLines();
    void buildFooter();
    void connectMenus();
    void connectHost();

    void startOrStop();
    void showRunning(bool running);
    void showStatus(const ServerStatus& status);
    void showStartFailure(int port, const QString& reason);
    void showHttpsFailure(int port, const QString& text);
    void showHttps(const ServerStatus& status);
    void showProblem(const QString& origin, const QString& text, bool refusal);
    void listProblems();
    void showHelp();
    void showAbout();
    void showSettings();
    void toggleFace();
    void hideToTray();
    void watchStatus(bool watching);

    ConsoleHost& m_host;
    UrlOpener m_opener;
    ConsoleTray m_tray;
    QList<QString> m_problems;  // the latest few, newest last
    int m_problemCount = 0;  // the server's own failures
    int m_refusalCount = 0;  // visitors' requests refused
    bool m_mainHidden = false;
    bool m_watching = false;
    bool m_unloaded = false;
};

}  // namespace nimbra::console
