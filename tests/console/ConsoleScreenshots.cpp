// Takes the console's screenshots on a real display (tools/console-screenshots.py
// runs it under Xvfb): the main window stopped, running after a request with
// the site root moved (every line of the window in use), the about box, the
// settings dialog's port tab after a scan and its driver tab, the
// registration wizard's first and summary pages, and a driver's information
// and directory dialogs.
// Usage: console_screenshots OUTPUT-FOLDER
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>

#include "ConsoleFixture.h"
#include "ConsoleHost.h"
#include "HostDrivers.h"
#include "HostSettings.h"
#include "PortTab.h"
#include "RunList.h"
#include "SetupTabs.h"
#include "frmAbout.h"
#include "frmExpInfo.h"
#include "frmExpRun.h"
#include "frmMain.h"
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

// The tabs in a plain dialog of the settings dialog's size.
constexpr QSize kSettingsSize(560, 460);

bool saveSettingsTabs(ConsoleHost& host, const QString& output)
{
    // Ports other programs would hold, so the list shows their texts.
    QTcpServer backOrifice, netSpy, netBus;
    backOrifice.listen(QHostAddress::Any, 31338);
    netSpy.listen(QHostAddress::Any, 31339);
    netBus.listen(QHostAddress::Any, 12345);
    QDialog settings;
    settings.setWindowTitle(QStringLiteral("设置"));
    auto* tabs = new QTabWidget(&settings);
    auto* ports = static_cast<PortTab*>(makePortTab(host, nullptr));
    tabs->addTab(ports, QStringLiteral("端口"));
    tabs->addTab(makeExtensionTab(host, nullptr), QStringLiteral("扩展 Web 服务"));
    auto* layout = new QVBoxLayout(&settings);
    layout->addWidget(tabs);
    settings.resize(kSettingsSize);
    settings.show();
    QSignalSpy ended(ports, &PortTab::scanEnded);
    ports->CmdScan->click();
    if (!ended.wait(120000)) {
        std::fputs("the port scan did not end\n", stderr);
        return false;
    }
    bool saved = save(settings, output + "console-setup-ports.png");
    tabs->setCurrentIndex(1);
    saved &= save(settings, output + "console-setup-drivers.png");
    return saved;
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
    nimbra::writeRunList(nimbra::RunListPath(host.state(), "ASP"), {app + "WEBServer/system/asp/", "/srv/www/scripts/"}, &error);
    frmExpInfo information(host, "ASP");
    information.show();
    saved &= save(information, output + "console-driver-info.png");
    frmExpRun directories(host, "ASP");
    directories.TxtRunPath->setText("/srv/www/reports");
    directories.show();
    saved &= save(directories, output + "console-driver-run.png");
    return saved;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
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
    window.FLabMenu[0]->Click();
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
    about.hide();
    // The built-in driver a first run registers, then one by the wizard.
    nimbra::RegisterExtension(host.state(), nimbra::builtInDriver(host.state().AppPath));
    saved &= saveDriverDialogs(host, output, fixture.app);
    saved &= saveSettingsTabs(host, output);
    window.unload();
    return saved ? 0 : 1;
}
