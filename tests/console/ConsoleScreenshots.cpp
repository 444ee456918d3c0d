// Takes the console's screenshots on a real display (tools/console-screenshots.py
// runs it under Xvfb): the main window stopped, running after a request with
// the site root moved (every line of the window in use), and the about box.
// Usage: console_screenshots OUTPUT-FOLDER
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <cstdio>

#include "ConsoleFixture.h"
#include "ConsoleHost.h"
#include "frmAbout.h"
#include "frmMain.h"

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
    window.unload();
    return saved ? 0 : 1;
}
