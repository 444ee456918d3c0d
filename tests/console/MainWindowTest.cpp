/*
 * Drives the console's main window through Qt Test. Each slot builds the host and window lazily
 * through window(), loads the window, then clicks labels or triggers menu and tray items. It
 * checks the captions, the tray texts and tooltip, the status labels, the message boxes that
 * MessageBox records, and the URLs handed to the window's open-URL callback. init gives every test
 * a fresh fixture, an empty URL list and forgotten boxes. cleanup tears down the window, then the
 * host, then the fixture. Expected user-facing texts are compared verbatim.
 */
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include "ConsoleFixture.h"
#include "ConsoleHost.h"
#include "ConsoleLanguage.h"
#include "Diagnostics.h"
#include "HostDrivers.h"
#include "HostSettings.h"
#include "MessageBox.h"
#include "frmAbout.h"
#include "frmMain.h"

using nimbra::console::ConsoleHost;
using nimbra::console::frmAbout;
using nimbra::console::frmMain;
using nimbra::console::MessageBox;
using Sheetcap::FLabel;
using namespace nimbra::testing;


class MainWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ConsoleFixture> m_fixture;
    std::unique_ptr<ConsoleHost> m_host;
    std::unique_ptr<frmMain> m_window;
    // URLs the window asked to open, in order; tests compare this list instead of launching
    // anything.
    QList<QUrl> m_opened;

    // Creates and starts the host, then the window, on the first call only. A test can therefore
    // store settings or occupy the fixture's port before either exists, as the held-port and
    // privileged-port tests do.
    frmMain& window()
    {
        if (!m_window) {
            m_host = std::make_unique<ConsoleHost>(m_fixture->app);
            m_host->startUp();
            // The callback appends to m_opened through this, so the window must not outlive the
            // test object; cleanup resets it first.
            m_window = std::make_unique<frmMain>(*m_host, [this](const QUrl& url) { m_opened.append(url); });
        }
        return *m_window;
    }
    template <typename T>
    T* child(const char* name) { return findNamed<T>(window(), name); }
    FLabel* startLabel() { return child<FLabel>("FLabMenu_0"); }
    QString text(const char* name) { return child<QLabel>(name)->text(); }
    // Clicks the centre of the label's labelRect, not the widget's centre, so the press lands on
    // the caption area the label reacts to.
    void clickStartStop() { QTest::mouseClick(startLabel(), Qt::LeftButton, {}, startLabel()->labelRect().center()); }
    bool statusLinesShown()
    {
        // The twelve labels must show or hide together. A partial count aborts the whole run
        // through qFatal rather than failing one check. True means all twelve are visible.
        int shown = 0;
        for (const char* name : {"Labmsg_0", "Labmsg_1", "Labmsg_2", "Labmsg_3", "Labmsg_4", "Labmsg_5", "LabUrl",
                                 "LabStartTime", "LabUseConnect", "LabBytes", "LabMaxConnect", "LabResource"})
            shown += child<QLabel>(name)->isVisible() ? 1 : 0;
        if (shown != 0 && shown != 12)
            qFatal("%d of the 12 status labels are shown", shown);
        return shown == 12;
    }
    QString addressShown() { return QString("http://%1:%2").arg(QString::fromStdString(m_host->status().url).mid(7)).arg(m_fixture->port); }

private slots:
    void init()
    {
        // Runs before every slot, so each test starts with its own fixture, an empty URL list and
        // no remembered boxes; shownCount starts at zero.
        m_fixture = std::make_unique<ConsoleFixture>();
        m_opened.clear();
        MessageBox::forget();
    }
    void cleanup()
    {
        // Order matters: the window uses the host and the host uses the fixture's app, so each is
        // destroyed before what it depends on.
        m_window.reset();
        m_host.reset();
        m_fixture.reset();
    }

    // One click on the label starts the site and the tray's start item stops it. Both controls
    // drive the same toggle, and all three texts follow the state each time.
    void theStartLabelFlipsItsCaptionTheTrayItemAndTheTip()
    {
        window().load(false);
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        QCOMPARE(window().size(), QSize(637, 484));
        QCOMPARE(startLabel()->Caption().toString(), QStringLiteral("启动"));
        QCOMPARE(window().tray().Mnu_Popup_Start->text(), QStringLiteral("启动服务器"));
        QCOMPARE(window().tray().toolTip(), QStringLiteral("Nimbra Services(关闭)"));

        clickStartStop();
        QVERIFY(m_host->isRunning());
        QCOMPARE(startLabel()->Caption().toString(), QStringLiteral("关闭"));
        QCOMPARE(window().tray().Mnu_Popup_Start->text(), QStringLiteral("关闭服务器"));
        QCOMPARE(window().tray().toolTip(), QStringLiteral("Nimbra Services(启动)"));

        window().tray().Mnu_Popup_Start->trigger();  // the tray item acts as the label
        QVERIFY(!m_host->isRunning());
        QCOMPARE(startLabel()->Caption().toString(), QStringLiteral("启动"));
        QCOMPARE(window().tray().Mnu_Popup_Start->text(), QStringLiteral("启动服务器"));
        QCOMPARE(window().tray().toolTip(), QStringLiteral("Nimbra Services(关闭)"));
    }

    // The sentence after a stop is not the first-run sentence: it lacks the final full stop. Both
    // are checked verbatim.
    void theStateSentenceFollowsFirstStartRunningAndStop()
    {
        window().load(false);
        QCOMPARE(text("LabInfo"), QStringLiteral("您的 WEB 站点尚未启动。"));
        clickStartStop();
        QCOMPARE(text("LabInfo"), QStringLiteral("您的 WEB 站点已经启动，点击下面的地址可以浏览您的站点主页。"));
        clickStartStop();
        QCOMPARE(text("LabInfo"), QStringLiteral("您的 WEB 站点尚未启动"));
    }

    // LabBytes counts the whole answer, headers included. After one GET of "/" it must equal
    // answer.size(), and QTRY waits because the label updates asynchronously.
    void theStatusLinesShowWhileRunningWithARealRequestsFigures()
    {
        window().load(false);
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        QVERIFY(!statusLinesShown());
        clickStartStop();
        QVERIFY(statusLinesShown());
        QCOMPARE(text("Labmsg_0"), QStringLiteral("WEB 站点地址 ："));
        QCOMPARE(text("Labmsg_5"), QStringLiteral("服务器资源   ："));
        QCOMPARE(text("LabUrl"), addressShown());
        QCOMPARE(text("LabStartTime"), QString::fromStdString(m_host->status().startTime));
        QCOMPARE(text("LabMaxConnect"), QStringLiteral("100"));
        QCOMPARE(text("LabUseConnect"), QStringLiteral("0"));
        QCOMPARE(text("LabResource"), QStringLiteral("100%"));
        QCOMPARE(text("LabBytes"), QStringLiteral("0 字节"));

        const std::string answer = httpGet(m_fixture->port, "/");
        QVERIFY(answer.find(m_fixture->startPage) != std::string::npos);
        QTRY_COMPARE(text("LabBytes"), QString::number(answer.size()) + QStringLiteral(" 字节"));

        // A click on the address label must pass exactly the shown address to the callback, once.
        QTest::mouseClick(child<QLabel>("LabUrl"), Qt::LeftButton);
        QCOMPARE(m_opened, QList<QUrl>{QUrl(addressShown())});
        clickStartStop();
        QVERIFY(!statusLinesShown());
    }

    // While stopped, Help shows one information box and opens nothing. After a start, Help opens
    // the help path under the shown address without a further box, so the count stays at one.
    void helpWhileStoppedSaysSoAndOpensNothing()
    {
        window().load(false);
        // The answer is queued before the action that shows the box.
        MessageBox::setNextAnswer(QMessageBox::Ok);
        window().Mnu_Hide_Help_Help->trigger();
        QVERIFY(MessageBox::lastBox());
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Information);
        QCOMPARE(MessageBox::lastBox()->title, QStringLiteral("Nimbra Services 帮助"));
        QCOMPARE(MessageBox::lastBox()->text, QStringLiteral("请先启动服务器!"));
        QVERIFY(m_opened.isEmpty());

        clickStartStop();
        window().Mnu_Hide_Help_Help->trigger();
        QCOMPARE(MessageBox::shownCount(), 1);
        QCOMPARE(m_opened, QList<QUrl>{QUrl(addressShown() + "/nimbrahelp/help.exe/index")});
    }

    // Minimising marks the main window hidden and switches the tray item's text. With a tray icon
    // the window leaves the screen; without one it stays an ordinary minimised window. The tray
    // item then restores it.
    void minimisingFlipsTheTrayItemAndShowingRestores()
    {
        window().load(false);
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        QCOMPARE(window().tray().Mnu_Popup_ShowFace->text(), QStringLiteral("隐藏主界面"));
        window().showMinimized();
        QTRY_VERIFY(window().isMainHidden());
        QCOMPARE(window().tray().Mnu_Popup_ShowFace->text(), QStringLiteral("显示主界面"));
        if (!window().tray().isShown())
            QVERIFY(window().isVisible() && window().isMinimized());  // no tray: a normal minimised window
        else
            QTRY_VERIFY(!window().isVisible());

        window().tray().Mnu_Popup_ShowFace->trigger();
        QTRY_VERIFY(window().isVisible() && !window().isMinimized());
        QVERIFY(!window().isMainHidden());
        QCOMPARE(window().tray().Mnu_Popup_ShowFace->text(), QStringLiteral("隐藏主界面"));
    }

    // load(true) starts serving without ever showing the window. It is neither visible nor
    // minimised, yet the site already answers.
    void hideServesWithTheWindowOutOfSight()
    {
        window().load(true);
        QVERIFY(m_host->isRunning());
        QVERIFY(!window().isVisible());
        QVERIFY(!window().isMinimized());
        QCOMPARE(window().tray().Mnu_Popup_ShowFace->text(), QStringLiteral("显示主界面"));
        QVERIFY(httpGet(m_fixture->port, "/").find(m_fixture->startPage) != std::string::npos);
        window().bringForward();  // what a second start of the program asks for
        QVERIFY(window().isVisible());
        QCOMPARE(window().tray().Mnu_Popup_ShowFace->text(), QStringLiteral("隐藏主界面"));
        QCOMPARE(text("LabInfo"), QStringLiteral("您的 WEB 站点已经启动，点击下面的地址可以浏览您的站点主页。"));
    }

    void aPortHeldElsewhereGivesAWarningAndTheStoppedState()
    {
        // Another listener takes the fixture's port on every address before the window exists, so
        // the first start must fail.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::Any, quint16(m_fixture->port)));
        window().load(false);
        MessageBox::setNextAnswer(QMessageBox::Ok);
        clickStartStop();
        QVERIFY(MessageBox::lastBox());
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Warning);
        QVERIFY(MessageBox::lastBox()->text.contains(QStringLiteral("端口 %1").arg(m_fixture->port)));
        QVERIFY(MessageBox::lastBox()->text.contains(QStringLiteral("已被另一个程序")));
        QVERIFY(!m_host->isRunning());
        QCOMPARE(startLabel()->Caption().toString(), QStringLiteral("启动"));
        QCOMPARE(window().tray().toolTip(), QStringLiteral("Nimbra Services(关闭)"));
        QCOMPARE(text("LabInfo"), QStringLiteral("您的 WEB 站点尚未启动。"));
        QVERIFY(!statusLinesShown());
        // Flushes queued events so a second box raised late would be counted before the check.
        QCoreApplication::processEvents();
        QCOMPARE(MessageBox::shownCount(), 1);
    }

    // Three reports raise a single box, which shows the first report, while the label counts all
    // three. Clicking the label then shows the latest report.
    void problemsGiveOneBoxThenACount()
    {
        window().load(false);
        MessageBox::setNextAnswer(QMessageBox::Ok);
        for (int i = 1; i <= 3; ++i)
            platform::report("nimbra", "diary line " + std::to_string(i) + " lost");
        QTRY_VERIFY(text("LabProblem").contains('3'));
        QVERIFY(child<QLabel>("LabProblem")->isVisible());
        QCOMPARE(MessageBox::shownCount(), 1);
        QVERIFY(MessageBox::lastBox()->text.contains("diary line 1 lost"));

        MessageBox::setNextAnswer(QMessageBox::Ok);
        QTest::mouseClick(child<QLabel>("LabProblem"), Qt::LeftButton);
        QVERIFY(MessageBox::lastBox()->text.contains("diary line 3 lost"));
    }

    // Requests refused to visitors are only counted in LabProblem and raise no box. A problem the
    // server reports itself still raises one box, and the label then counts both kinds.
    void aVisitorsRefusedRequestIsListedWithoutABoxAndTheServersOwnFailureStillRaisesOne()
    {
        window().load(false);
        // The built-in CGI driver, as a first run registers it.
        QVERIFY(nimbra::RegisterExtension(m_host->state(), nimbra::builtInDriver(m_host->state().AppPath)) != 0);
        clickStartStop();
        QVERIFY(m_host->isRunning());
        // Boxes raised while registering and starting are forgotten, so the zero count below
        // concerns only the refused requests.
        MessageBox::forget();
        // A program in a folder the type's run list does not name: 403.
        const std::string program = m_fixture->site + "/cgi/run.exe";
        QDir().mkpath(QString::fromStdString(m_fixture->site + "/cgi"));
        QFile file(QString::fromStdString(program));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Two refused requests make the count two in the label text.
        for (int i = 0; i < 2; ++i) {
            const std::string answer = httpGet(m_fixture->port, "/cgi/run.exe");
            QVERIFY2(answer.starts_with("HTTP/1.1 403"), answer.c_str());
        }
        QTRY_COMPARE(text("LabProblem"), QStringLiteral("服务器拒绝了 2 个请求，点击查看"));
        QCoreApplication::processEvents();
        QCOMPARE(MessageBox::shownCount(), 0);

        MessageBox::setNextAnswer(QMessageBox::Ok);
        platform::report("nimbra", "the diary cannot be written");
        QTRY_COMPARE(text("LabProblem"), QStringLiteral("服务器报告了 1 个问题，拒绝了 2 个请求，点击查看"));
        QCOMPARE(MessageBox::shownCount(), 1);
        MessageBox::setNextAnswer(QMessageBox::Ok);
        QTest::mouseClick(child<QLabel>("LabProblem"), Qt::LeftButton);
        QVERIFY(MessageBox::lastBox()->text.contains("/cgi/run.exe"));
    }

    // QCursor::setPos moves the real cursor, so the hover colour arrives through enter and leave
    // events; QTRY waits for them. The band colour behind the label must not change with hover.
    void theMenuLabelsLightUpUnderTheMouse()
    {
        window().load(false);
        window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        FLabel* settings = child<FLabel>("FLabMenu_1");
        QCOMPARE(settings->ForeColor().toUInt(), frmMain::kMenuTextColor);
        QCursor::setPos(settings->mapToGlobal(settings->labelRect().center()));
        QTRY_COMPARE(settings->ForeColor().toUInt(), frmMain::kMenuHoverColor);
        QCursor::setPos(window().mapToGlobal(QPoint(300, 300)));
        QTRY_COMPARE(settings->ForeColor().toUInt(), frmMain::kMenuTextColor);
        QCOMPARE(settings->BackColor().toUInt(), frmMain::kBandColor);
    }

    void theAboutBoxShowsTheVersionAndClosesWithOk()
    {
        window().load(false);
        QString version, notice, warning, button;
        // The About box is modal, so trigger() below blocks in its event loop. This zero-delay
        // timer fires inside that loop, copies the texts and clicks OK, which lets trigger()
        // return. The copies are compared afterwards.
        QTimer::singleShot(0, this, [&] {
            auto* about = qobject_cast<frmAbout*>(QApplication::activeModalWidget());
            QVERIFY(about);
            QCOMPARE(about->windowTitle(), QStringLiteral("关于 Nimbra Services"));
            version = about->LabVer->text();
            notice = about->LabCopyRight->text();
            warning = about->TxtWarning->toPlainText();
            button = about->CmdOK->text();
            QTest::mouseClick(about->CmdOK, Qt::LeftButton);
        });
        window().Mnu_Hide_Help_About->trigger();
        QCOMPARE(version, QStringLiteral("版本号：0.3.1322.202"));
        QCOMPARE(notice, text("LabCopy"));
        QVERIFY(warning.startsWith(QStringLiteral("警告: ")));
        QCOMPARE(button, QStringLiteral("确定(&O)"));
        QCOMPARE(text("LabVer"), QStringLiteral("0.3.1322 (Alpha)"));
    }

    // Exit from the tray emits unloaded once, stops the host, hides the tray icon and leaves the
    // port unanswered. A later close of the window must not emit unloaded a second time.
    void exitStopsTheSiteAndEndsThroughTheUnload()
    {
        window().load(false);
        clickStartStop();
        QSignalSpy unloaded(&window(), &frmMain::unloaded);
        window().tray().Mnu_Popup_Close->trigger();
        QCOMPARE(unloaded.count(), 1);
        QVERIFY(!m_host->isRunning());
        QVERIFY(!window().tray().isShown());
        // An empty answer means nothing replied on the port.
        QVERIFY(httpGet(m_fixture->port, "/").empty());
        window().close();  // the window's own close after it changes nothing
        QCOMPARE(unloaded.count(), 1);
    }

    void aPrivilegedPortRefusedOffersAFreePortWhichIsStoredAndServes()
    {
        // The test skips unless a port below 1024 is free. It also skips unless that port is
        // refused while dropped is alive; dropped stays alive for the whole test.
        const int privileged = freePrivilegedPort();
        if (privileged == 0)
            QSKIP("no port below 1024 is free here");
        const WithoutBindCapability dropped;
        if (!WithoutBindCapability::refuses(privileged))
            QSKIP("ports below 1024 are open to everyone on this machine");
        m_fixture->storeSetting("Port", std::to_string(privileged));
        window().load(false);
        MessageBox::setNextAnswer(QMessageBox::Ok);
        clickStartStop();
        // The warning names the port, the setcap command and the program name, and points to the
        // settings and port fields. Its offer is a five-character prefix followed by a number, so
        // mid(5) reads the port: the prefix followed by 8080 gives 8080.
        const auto offered = MessageBox::lastBox();
        QVERIFY(offered);
        QVERIFY(offered->text.contains(QStringLiteral("端口 %1 小于 1024").arg(privileged)));
        QVERIFY(offered->text.contains(QStringLiteral("setcap cap_net_bind_service=+ep")));
        QVERIFY(offered->text.contains(QStringLiteral("nimbra-console")));
        QVERIFY(offered->text.contains(QStringLiteral("“设置”")) && offered->text.contains(QStringLiteral("“端口”")));
        QVERIFY(offered->offer.startsWith(QStringLiteral("使用端口 ")));
        const int port = offered->offer.mid(5).toInt();
        QVERIFY(port >= 8080);
        // Answering Ok accepts the offer. The host then starts on the offered port, stores it as
        // the Port setting and serves the start page there.
        QTRY_VERIFY(m_host->isRunning());
        QCOMPARE(m_fixture->storedSetting("Port"), std::to_string(port));
        QCOMPARE(m_host->status().port, port);
        QVERIFY(httpGet(port, "/").find(m_fixture->startPage) != std::string::npos);
        QCOMPARE(startLabel()->Caption().toString(), QStringLiteral("关闭"));
    }

    // Closing while the site runs asks first. No keeps the window and the site. Yes stops the site
    // and unloads once.
    void closingTheWindowWhileTheSiteRunsAsksFirst()
    {
        window().load(false);
        clickStartStop();
        QSignalSpy unloaded(&window(), &frmMain::unloaded);
        MessageBox::setNextAnswer(QMessageBox::No);
        window().close();
        QVERIFY(MessageBox::lastBox()->text.startsWith(QStringLiteral("站点正在运行")));
        QVERIFY(window().isVisible());
        QVERIFY(m_host->isRunning());
        QCOMPARE(unloaded.count(), 0);
        MessageBox::setNextAnswer(QMessageBox::Yes);
        window().close();
        QCOMPARE(unloaded.count(), 1);
        QVERIFY(!m_host->isRunning());
    }

    // With the site stopped, close unloads at once and shows no box.
    void closingTheWindowOfAStoppedSiteAsksNothing()
    {
        window().load(false);
        QSignalSpy unloaded(&window(), &frmMain::unloaded);
        window().close();
        QCOMPARE(unloaded.count(), 1);
        QCOMPARE(MessageBox::shownCount(), 0);
    }

    void aLeftClickOnTheTrayIconShowsTheWindow()
    {
        // A Trigger activation (a plain click) asks for the window and a Context activation does
        // not. The signal is emitted directly because no real click on the tray icon is made.
        QVERIFY(nimbra::console::ConsoleTray::wantsFace(QSystemTrayIcon::Trigger));
        QVERIFY(!nimbra::console::ConsoleTray::wantsFace(QSystemTrayIcon::Context));
        window().load(true);
        QVERIFY(!window().isVisible());
        emit window().tray().icon().activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(window().isVisible());
        QCOMPARE(window().tray().Mnu_Popup_ShowFace->text(), QStringLiteral("隐藏主界面"));
    }

    // Screen readers see the window by its title and each menu label by its caption. The start
    // label's name follows the toggle.
    void aScreenReaderFindsTheMenuLabelsAndAWindow()
    {
        window().load(false);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&window());
        QVERIFY(face);
        QCOMPARE(face->role(), QAccessible::Window);
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("Nimbra Services"));
        const std::array<QString, 3> captions = {QStringLiteral("启动"), QStringLiteral("设置"), QStringLiteral("帮助")};
        for (int i = 0; i < 3; ++i) {
            QAccessibleInterface* label =
                QAccessible::queryAccessibleInterface(child<FLabel>(QString("FLabMenu_%1").arg(i).toLatin1().constData()));
            QCOMPARE(label->text(QAccessible::Name), captions[i]);
        }
        clickStartStop();
        QCOMPARE(QAccessible::queryAccessibleInterface(startLabel())->text(QAccessible::Name), QStringLiteral("关闭"));
    }

    void theStartTimeSetsNumbersCloseToTheirUnits()
    {
        window().load(false);
        clickStartStop();
        // The date and time parts have no spaces between a number and its unit, and one space
        // separates the date from the time. The year has four digits; every other number has one
        // or two.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}年\\d{1,2}月\\d{1,2}日 \\d{1,2}时\\d{1,2}分\\d{1,2}秒$"))
                    .match(text("LabStartTime"))
                    .hasMatch());
    }

    void qtsOwnButtonsAndDialogsSpeakChinese()
    {
        // installQtChinese must report success before Qt's standard buttons are built. Yes and No
        // are compared on their first character after removing '&', so any accelerator suffix is
        // ignored.
        QVERIFY(nimbra::console::installQtChinese(*QCoreApplication::instance()));
        QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes
                                                             | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
        QCOMPARE(box.button(QMessageBox::Yes)->text().remove('&').left(1), QStringLiteral("是"));
        QCOMPARE(box.button(QMessageBox::No)->text().remove('&').left(1), QStringLiteral("否"));
    }
};

// The macro supplies main for this class. The .moc include is needed because a Q_OBJECT class is
// defined in this .cpp.
NIMBRA_CONSOLE_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
