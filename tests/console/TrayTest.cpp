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
        // The desktop test starts a tray beside the X server and asks for it:
        // it may take a moment to take its place.
        if (qEnvironmentVariableIsSet("NIMBRA_TRAY_REQUIRED"))
            QTRY_VERIFY_WITH_TIMEOUT(ConsoleTray::isAvailable(), 15000);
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
        window.showMinimized();
        QTRY_VERIFY(!window.isVisible());  // hidden to the tray, off the task bar
        // A left click on the icon brings it back.
        emit window.tray().icon().activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(window.isVisible() && !window.isMinimized());
        QCOMPARE(window.tray().Mnu_Popup_ShowFace->text(), QStringLiteral("隐藏主界面"));
        window.unload();
        QVERIFY(!window.tray().isShown());
    }
};

NIMBRA_CONSOLE_TEST_MAIN(TrayTest)
#include "TrayTest.moc"
