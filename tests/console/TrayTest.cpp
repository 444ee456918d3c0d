#include <QtTest>

#include "ConsoleFixture.h"
#include "ConsoleHost.h"
#include "frmMain.h"

using nimbra::console::ConsoleHost;
using nimbra::console::ConsoleTray;
using nimbra::console::frmMain;
using namespace nimbra::testing;

// Needs a desktop with a notification area; skipped elsewhere (offscreen).
class TrayTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        if (!ConsoleTray::isAvailable())
            QSKIP("no system tray on this desktop");
    }

    void theIconCarriesTheTipAndTheMenuAndGoesAtTheUnload()
    {
        ConsoleFixture fixture;
        ConsoleHost host(fixture.app);
        host.startUp();
        frmMain window(host, [](const QUrl&) {});
        window.load(false);
        QVERIFY(window.tray().isShown());
        QCOMPARE(window.tray().icon().toolTip(), QStringLiteral("Nimbra Services(关闭)"));
        QCOMPARE(window.tray().icon().contextMenu(), window.tray().Mnu_Popup);
        // A left click or a double click does nothing.
        emit window.tray().icon().activated(QSystemTrayIcon::Trigger);
        emit window.tray().icon().activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(window.isVisible() && !window.isMinimized());

        window.showMinimized();
        QTRY_VERIFY(!window.isVisible());  // hidden to the tray, off the task bar
        window.unload();
        QVERIFY(!window.tray().isShown());
    }
};

NIMBRA_CONSOLE_TEST_MAIN(TrayTest)
#include "TrayTest.moc"
