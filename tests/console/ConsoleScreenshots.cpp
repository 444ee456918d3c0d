// Takes the console's screenshots on a real display (tools/console-screenshots.py
// runs it under Xvfb): the main window stopped, running after a request with
// the site root moved (every line of the window in use), the about box, each
// tab of the settings dialog with both account lists filled and in use, the
// account dialog editing an operator, and the login.
// Usage: console_screenshots OUTPUT-FOLDER
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <array>
#include <cstdio>

#include "AccountPanel.h"
#include "ConsoleFixture.h"
#include "ConsoleHost.h"
#include "HostAccounts.h"
#include "frmAbout.h"
#include "frmLogin.h"
#include "frmMain.h"
#include "frmSetup.h"
#include "frmUserInfo.h"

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
    setup.show();
    static const std::array<const char*, 5> tabFiles = {"general", "login", "access", "port", "extension"};
    for (int tab = 0; tab < 5; ++tab) {
        setup.TabSetup->setCurrentIndex(tab);
        saved &= save(setup, output + "console-setup-" + tabFiles[tab] + ".png");
    }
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
    about.close();
    saved &= saveDialogs(host, window, output);
    window.unload();
    return saved ? 0 : 1;
}
