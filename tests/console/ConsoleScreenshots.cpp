// Takes the console's screenshots on a real display (tools/console-screenshots.py
// runs it under Xvfb): the main window stopped, running after a request and a
// refused one (every line of the window in use), the about box, each
// tab of the settings dialog with both account lists filled and in use (the
// port tab after a scan, the HTTPS tab with HTTPS on), the account dialog
// editing an operator, the login, the registration wizard's first and
// summary pages, a driver's information and directory dialogs, the dialog
// that says how to trust the local certificate authority, and the offer of
// a free port when port 80 is refused for want of privilege.
// Usage: console_screenshots OUTPUT-FOLDER
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QVBoxLayout>

#include <array>
#include <cstdio>

#include "AccountPanel.h"
#include "ClickLabel.h"
#include "ConsoleFixture.h"
#include "ConsoleHost.h"
#include "ConsoleLanguage.h"
#include "HostAccounts.h"
#include "HostDrivers.h"
#include "HostSettings.h"
#include "HttpsTab.h"
#include "PortTab.h"
#include "RunList.h"
#include "SharingTab.h"
#include "frmAbout.h"
#include "frmExpInfo.h"
#include "frmExpRun.h"
#include "frmLogin.h"
#include "frmMain.h"
#include "frmSetup.h"
#include "frmTrust.h"
#include "frmUserInfo.h"
#include "frmWizard.h"

using namespace nimbra::console;
using namespace nimbra::testing;

namespace {

bool save(QWidget& widget, const QString& path)
{
    if (!QTest::qWaitForWindowExposed(&widget))
        return false;
    QApplication::processEvents();
    const bool saved = widget.grab().save(path);
    std::printf("%s\n", qPrintable(path));
    return saved;
}

// A full scan on the port tab, with ports other programs would hold, so the
// list shows their texts.
bool scanPorts(QWidget& setup)
{
    QTcpServer backOrifice, netSpy, netBus;
    backOrifice.listen(QHostAddress::Any, 31338);
    netSpy.listen(QHostAddress::Any, 31339);
    netBus.listen(QHostAddress::Any, 12345);
    auto* ports = setup.findChild<PortTab*>();
    if (!ports) {
        std::fputs("the settings dialog has no port tab\n", stderr);
        return false;
    }
    QSignalSpy ended(ports, &PortTab::scanEnded);
    ports->CmdScan->click();
    if (!ended.wait(120000)) {
        std::fputs("the port scan did not end\n", stderr);
        return false;
    }
    return true;
}

bool saveDriverDialogs(ConsoleHost& host, const QString& output, const std::string& app)
{
    frmWizard wizard(host);
    wizard.show();
    bool saved = save(wizard, output + "console-wizard-first.png");
    wizard.TxtTitle->setText(QStringLiteral("Corvanta ASP 服务驱动程序"));
    wizard.TxtType->setText("ASP");
    wizard.TxtRun->setText("/opt/corvanta/asp/aspdriver");
    wizard.TxtRunPar->setText("--quiet");
    wizard.TxtSetup->setText("/opt/corvanta/asp/aspsetup --dialog");
    wizard.TxtCompany->setText("Corvant Tessary");
    wizard.TxtVersion->setText("1.2.0");
    while (wizard.WizardPage < frmWizard::kSummaryPage)
        wizard.CmdNext->click();
    saved &= save(wizard, output + "console-wizard-summary.png");
    wizard.CmdNext->click();  // registers it, for the dialogs below
    wizard.CmdNext->click();

    std::string error;
    nimbra::writeRunList(nimbra::RunListPath(host.state(), "ASP"), {app + "WEBServer/system/asp/", "/srv/www/scripts/"},
                         &error);
    frmExpInfo information(host, "ASP");
    information.show();
    saved &= save(information, output + "console-driver-info.png");
    frmExpRun directories(host, "ASP");
    directories.TxtRunPath->setText("/srv/www/reports");
    directories.show();
    saved &= save(directories, output + "console-driver-run.png");
    return saved;
}

bool saveDialogs(ConsoleHost& host, frmMain& window, const QString& output)
{
    using nimbra::AccountTable;
    for (const char* name : {"admin", "值班员", "webmaster"})
        nimbra::AddAccount(host.state(), AccountTable::Operator, name, "secret");
    for (const char* name : {"alice", "bob", "访客"})
        nimbra::AddAccount(host.state(), AccountTable::Authorization, name, "secret");
    bool saved = true;
    frmSetup setup(host, [](const QUrl&) {}, &window);
    setup.OptLogin[1]->setChecked(true);
    setup.ChkNeedAuth->setChecked(true);
    setup.OptAuth[1]->setChecked(true);
    setup.ChkUseDiary->setChecked(true);
    setup.TabHttps->ChkUseHttps->setChecked(true);
    setup.TabSharing->LstUploadFolders->addItem(QStringLiteral("/home/wang/公共/照片/"));
    setup.TabSharing->LstUploadFolders->addItem(QStringLiteral("/home/wang/公共/收件箱/"));
    setup.TabSharing->TxtUploadLimit->setValue(2048);
    setup.show();
    if (!scanPorts(setup))
        return false;
    static const std::array<const char*, 7> tabFiles = {"general", "login",   "access", "port",
                                                        "extension", "sharing", "https"};
    for (int tab = 0; tab < static_cast<int>(tabFiles.size()); ++tab) {
        setup.TabSetup->setCurrentIndex(tab);
        saved &= save(setup, output + "console-setup-" + tabFiles[tab] + ".png");
    }
    bool trustShown = false;
    whenShown<frmTrust>([&](frmTrust& trust) {
        trustShown = save(trust, output + "console-trust.png");
        trust.accept();
    });
    setup.TabHttps->CmdTrust->click();
    saved &= trustShown;
    nimbra::console::frmUserInfo account(setup.Operators->model(), nimbra::console::UserDialogMode::EditOperator, 1,
                                         &setup);
    account.TxtExplain->setPlainText(QStringLiteral("夜间值班的操作员"));
    account.show();
    saved &= save(account, output + "console-account.png");
    account.close();
    setup.close();
    frmLogin login(host, &window);
    login.show();
    QTest::keyClicks(login.TxtPass, "secret");
    saved &= save(login, output + "console-login.png");
    return saved;
}

// The box a start on a privileged port gives an ordinary user.
bool savePortOffer(ConsoleFixture& fixture, ConsoleHost& host, frmMain& window, const QString& output)
{
    const int privileged = freePrivilegedPort();
    const WithoutBindCapability dropped;
    if (privileged == 0 || !WithoutBindCapability::refuses(privileged)) {
        std::fputs("no privileged port is refused here; the port offer is not taken\n", stderr);
        return false;
    }
    host.stop();
    fixture.storeSetting("Port", std::to_string(privileged));
    bool saved = false;
    whenShown<QMessageBox>([&](QMessageBox& box) {
        saved = save(box, output + "console-port-offer.png");
        box.reject();
    });
    window.FLabMenu[0]->Click();
    return saved;
}

// The main window while HTTPS listens beside the site with the local
// authority's certificate: its address, and the QR code of the address that
// serves the authority's certificate to a phone.
bool saveHttpsMain(ConsoleFixture& fixture, ConsoleHost& host, frmMain& window, const QString& output)
{
    host.stop();
    fixture.storeSetting("Port", std::to_string(fixture.port));
    fixture.storeSetting("UseHttps", "1");
    fixture.storeSetting("HttpsPort", std::to_string(freePort()));
    window.FLabMenu[0]->Click();
    if (!QTest::qWaitFor([&] { return window.LabHttpsUrl->isVisible(); }, 5000)) {
        std::fputs("the HTTPS address did not reach the window\n", stderr);
        return false;
    }
    return save(window, output + "console-main-https.png");
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    installQtChinese(app);
    if (argc != 2) {
        std::fputs("usage: console_screenshots OUTPUT-FOLDER\n", stderr);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]) + '/';
    ConsoleFixture fixture;
    fixture.storeSetting("ServerUrl", "localhost");
    const auto noBrowser = [](const QUrl&) {};
    bool saved = true;
    {
        fixture.storeSetting("RootPath", fixture.app + "WEBServer/system");
        ConsoleHost host(fixture.app);
        host.startUp();
        frmMain window(host, noBrowser);
        window.load(false);
        saved &= save(window, output + "console-main-stopped.png");
        window.unload();
    }
    fixture.storeSetting("RootPath", fixture.site);
    ConsoleHost host(fixture.app);
    host.startUp();
    frmMain window(host, noBrowser);
    window.load(false);
    // The built-in driver a first run registers (then one by the wizard).
    nimbra::RegisterExtension(host.state(), nimbra::builtInDriver(host.state().AppPath));
    window.FLabMenu[0]->Click();
    // A visitor's request for a program outside the run list: listed, no box.
    testing_support::writeFile(fixture.site + "/cgi/run.exe", "");
    httpGet(fixture.port, "/cgi/run.exe");
    const std::string answer = httpGet(fixture.port, "/");
    const QString bytes = QString::number(answer.size()) + QStringLiteral(" 字节");
    if (!QTest::qWaitFor([&] { return window.LabBytes->text() == bytes; }, 5000)) {
        std::fputs("the request's figures did not reach the window\n", stderr);
        return 1;
    }
    saved &= save(window, output + "console-main-running.png");
    frmAbout about(&window);
    about.show();
    saved &= save(about, output + "console-about.png");
    about.close();
    saved &= saveDriverDialogs(host, output, fixture.app);
    saved &= saveDialogs(host, window, output);
    saved &= savePortOffer(fixture, host, window, output);
    saved &= saveHttpsMain(fixture, host, window, output);
    window.unload();
    return saved ? 0 : 1;
}
