/*
 * Tests the operator login at three levels. The first is frmLogin alone over a real host. The
 * second is openConsole deciding from the NeedLogin setting whether frmMain waits on a login
 * before it shows. The third is the built program run as a child process. Operators are added to
 * the Operator account table, the host and dialog are created lazily, and cleanup destroys them in
 * reverse order. Each refusal is a MessageBox whose answer is queued before the press, so the box
 * returns at once and lastBox can read its text.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "ConsoleFixture.h"
#include "ConsoleHost.h"
#include "ConsoleProgram.h"
#include "HostAccounts.h"
#include "MessageBox.h"
#include "PasswordHash.h"
#include "frmLogin.h"
#include "frmMain.h"

using nimbra::AccountTable;
using nimbra::console::ConsoleHost;
using nimbra::console::frmLogin;
using nimbra::console::frmMain;
using nimbra::console::MessageBox;
using namespace nimbra::testing;

// The operator login: the dialog alone over a real host, the console's
// opening with it, and the real program waiting on it.
class LoginTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ConsoleFixture> m_fixture;
    std::unique_ptr<ConsoleHost> m_host;
    std::unique_ptr<frmLogin> m_login;

    // Starts the host on the first call only, so seedOperators and login() share the same
    // instance.
    ConsoleHost& host()
    {
        if (!m_host) {
            m_host = std::make_unique<ConsoleHost>(m_fixture->app);
            m_host->startUp();
        }
        return *m_host;
    }
    // The second operator's name is not ASCII, which exercises list order and the UTF-8 conversion
    // done by toStdString.
    void seedOperators()
    {
        QVERIFY(nimbra::AddAccount(host().state(), AccountTable::Operator, "admin", "secret"));
        QVERIFY(nimbra::AddAccount(host().state(), AccountTable::Operator, QStringLiteral("值班员").toStdString(), "two"));
    }
    frmLogin& login()
    {
        if (!m_login) {
            // The dialog is shown, because the visibility and focus checks need a visible window.
            m_login = std::make_unique<frmLogin>(host());
            m_login->show();
        }
        return *m_login;
    }
    // Clears the box first, because keyClicks appends to whatever text is already there.
    void typePassword(const QString& text)
    {
        login().TxtPass->clear();
        QTest::keyClicks(login().TxtPass, text);
    }
    // Presses "确定(&O)" (enabled first when the box is empty, to press it
    // anyway); true when the login let the operator in.
    bool pressOk()
    {
        // Forgetting the previous box makes lastBox reflect only this press. An admission needs
        // both an Accepted result and a hidden dialog.
        MessageBox::forget();
        MessageBox::setNextAnswer(QMessageBox::Ok);
        QTest::mouseClick(login().CmdLogin, Qt::LeftButton);
        return login().result() == QDialog::Accepted && !login().isVisible();
    }
    // Empty when no box was shown, as after a successful login.
    QString refusal() { return MessageBox::lastBox() ? MessageBox::lastBox()->text : QString(); }

private slots:
    void init()
    {
        m_fixture = std::make_unique<ConsoleFixture>();
        MessageBox::forget();
    }
    void cleanup()
    {
        m_login.reset();
        m_host.reset();
        m_fixture.reset();
    }

    // OK is disabled while the password box is empty. Typing one character enables it, and
    // Backspace disables it again.
    void theOperatorsAreListedInOrderAndOkNeedsAPassword()
    {
        seedOperators();
        QCOMPARE(login().windowTitle(), QStringLiteral("登录"));
        QCOMPARE(login().ComOperList->count(), 2);
        QCOMPARE(login().ComOperList->itemText(0), QStringLiteral("admin"));
        QCOMPARE(login().ComOperList->itemText(1), QStringLiteral("值班员"));
        QCOMPARE(login().TxtPass->echoMode(), QLineEdit::Password);
        QVERIFY(!login().CmdLogin->isEnabled());
        QTest::keyClicks(login().TxtPass, "s");
        QVERIFY(login().CmdLogin->isEnabled());
        QTest::keyClick(login().TxtPass, Qt::Key_Backspace);
        QVERIFY(!login().CmdLogin->isEnabled());
    }

    // An empty refusal means the login must admit. A name that belongs to no operator gets the
    // same text as a wrong password, and only an empty account gets the invalid-account text.
    void theLoginAcceptsTheRightPasswordOnly_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("the first operator's password admits") << "admin" << "secret" << "";
        QTest::newRow("the second operator's password admits") << QStringLiteral("值班员") << "two" << "";
        QTest::newRow("another operator's password is wrong") << "admin" << "two" << QStringLiteral("口令错误！");
        QTest::newRow("a wrong password is refused") << "admin" << "secret!" << QStringLiteral("口令错误！");
        QTest::newRow("an empty account is invalid") << "" << "secret" << QStringLiteral("无效的帐号！");
        QTest::newRow("a name of no operator is refused like a wrong password")
            << "nobody" << "secret" << QStringLiteral("口令错误！");
    }

    void theLoginAcceptsTheRightPasswordOnly()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, refusal);
        seedOperators();
        // Known names are picked from the list, and any other name is typed into the editable
        // combo box.
        const int item = login().ComOperList->findText(account);
        if (item >= 0)
            login().ComOperList->setCurrentIndex(item);
        else
            login().ComOperList->setEditText(account);
        typePassword(password);
        const bool admitted = pressOk();
        QCOMPARE(admitted, refusal.isEmpty());
        if (admitted)
            return;
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Critical);
        QCOMPARE(MessageBox::lastBox()->title, QStringLiteral("登录"));
        QCOMPARE(this->refusal(), refusal);
        // Refused: open, as typed, and ready for the next attempt.
        QVERIFY(login().isVisible());
        QCOMPARE(login().ComOperList->currentText(), account);
        QCOMPARE(login().TxtPass->text(), password);
        // After a refusal, a correct attempt made in the same open dialog must still succeed.
        login().ComOperList->setCurrentIndex(0);
        typePassword("secret");
        QVERIFY(pressOk());
    }

    // Return in the account box moves focus to the password box and adds nothing to the list.
    // Return in the password box checks the login even while OK is disabled, so "blank", the third
    // entry with an empty password, can log in.
    void enterMovesOnFromTheAccountAndChecksFromThePasswordBox()
    {
        seedOperators();
        QVERIFY(nimbra::AddAccount(host().state(), AccountTable::Operator, "blank", ""));
        login().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&login()));
        login().ComOperList->setFocus();
        QTest::keyClick(login().ComOperList, Qt::Key_Return);
        QVERIFY(login().TxtPass->hasFocus());
        QCOMPARE(login().ComOperList->count(), 3);  // nothing typed was added

        // Enter checks even while "确定(&O)" is disabled: an empty password.
        MessageBox::setNextAnswer(QMessageBox::Ok);
        QTest::keyClick(login().TxtPass, Qt::Key_Return);
        QCOMPARE(refusal(), QStringLiteral("口令错误！"));
        QVERIFY(login().isVisible());
        login().ComOperList->setCurrentIndex(2);
        QTest::keyClick(login().TxtPass, Qt::Key_Return);
        QCOMPARE(login().result(), int(QDialog::Accepted));
    }

    void theConsoleOpensWithoutALoginUnlessNeedLoginIs1_data()
    {
        QTest::addColumn<QString>("needLogin");
        QTest::newRow("NeedLogin 0") << "0";
        QTest::newRow("NeedLogin 2") << "2";
    }

    // Only the value "1" asks for a login, so "0" and "2" must both open the window straight away.
    void theConsoleOpensWithoutALoginUnlessNeedLoginIs1()
    {
        QFETCH(QString, needLogin);
        m_fixture->storeSetting("NeedLogin", needLogin.toStdString());
        frmMain window(host(), [](const QUrl&) {});
        // Were the login asked for, openConsole would wait on it; this
        // turns such a wait into a failure instead of a hang.
        whenShown<frmLogin>([](frmLogin& login) { login.reject(); }, &window);
        QVERIFY(nimbra::console::openConsole(window, host(), false));
        QVERIFY(window.isVisible());
        window.unload();
    }

    // While the login waits, the window stays hidden even when a second start or a tray click asks
    // for it. During that time the tray's start and show items are disabled and its close item
    // stays enabled. After the right password, the window shows and the start item is enabled
    // again.
    void theRightLoginFreesTheConsoleWhichWaitedMeanwhile()
    {
        m_fixture->storeSetting("NeedLogin", "1");
        seedOperators();
        frmMain window(host(), [](const QUrl&) {});
        bool trayLocked = false, closeOffered = false, windowShownMeanwhile = true;
        whenShown<frmLogin>([&](frmLogin& login) {
            window.bringForward();  // what a second start of the program asks for
            // Emitting the icon's activated signal with Trigger has the same effect as a left
            // click on the tray icon.
            emit window.tray().icon().activated(QSystemTrayIcon::Trigger);  // a left click on the icon
            windowShownMeanwhile = window.isVisible();
            trayLocked = !window.tray().Mnu_Popup_Start->isEnabled() && !window.tray().Mnu_Popup_ShowFace->isEnabled();
            closeOffered = window.tray().Mnu_Popup_Close->isEnabled();
            QTest::keyClicks(login.TxtPass, "secret");
            QTest::mouseClick(login.CmdLogin, Qt::LeftButton);
        });
        QVERIFY(nimbra::console::openConsole(window, host(), false));
        // Nothing of the window (the site's state, its address) is seen before the login.
        QVERIFY(!windowShownMeanwhile);
        QVERIFY(trayLocked);
        QVERIFY(closeOffered);
        QVERIFY(window.isVisible());
        QVERIFY(window.tray().Mnu_Popup_Start->isEnabled());
        window.unload();
    }

    void withNoOperatorsTheLoginCanOnlyBeCancelledWhichEndsTheProgram_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("by 取消(&C)") << "cancel";
        QTest::newRow("by the frame's close box") << "close";
        QTest::newRow("by the tray's 退出") << "tray";
    }

    // With no operators, every password is refused as an invalid account, so the only ways out are
    // cancel, the close box or the tray's exit item. Each of these makes openConsole return false,
    // unloads the window once, stops the host and its HTTP serving, hides the tray and writes the
    // settings back.
    void withNoOperatorsTheLoginCanOnlyBeCancelledWhichEndsTheProgram()
    {
        QFETCH(QString, way);
        m_fixture->storeSetting("NeedLogin", "1");
        frmMain window(host(), [](const QUrl&) {});
        QSignalSpy unloaded(&window, &frmMain::unloaded);
        QString refused;
        bool servedMeanwhile = false;
        whenShown<frmLogin>([&](frmLogin& login) {
            // openConsole is called here with true, and the site already answers HTTP while the
            // login is still up.
            servedMeanwhile = !httpGet(m_fixture->port, "/").empty();  // "Hide" serves at once
            QTest::keyClicks(login.TxtPass, "anything");
            MessageBox::setNextAnswer(QMessageBox::Ok);
            QTest::mouseClick(login.CmdLogin, Qt::LeftButton);
            refused = MessageBox::lastBox() ? MessageBox::lastBox()->text : QString();
            // If the login admitted the operator, the dialog is already gone and there is nothing
            // to close, so the assertions after openConsole decide the result.
            if (!login.isVisible())
                return;
            if (way == "cancel")
                QTest::mouseClick(login.CmdCancel, Qt::LeftButton);
            else if (way == "close")
                login.close();
            else
                window.tray().Mnu_Popup_Close->trigger();
        });
        QVERIFY(!nimbra::console::openConsole(window, host(), true));
        QVERIFY(servedMeanwhile);
        QCOMPARE(refused, QStringLiteral("无效的帐号！"));
        QCOMPARE(unloaded.count(), 1);
        QVERIFY(!host().isRunning());
        QVERIFY(httpGet(m_fixture->port, "/").empty());
        QVERIFY(!window.tray().isShown());
        // The unload wrote the settings back (the default password as its hash).
        QVERIFY(nimbra::isPasswordHash(m_fixture->storedSetting("AuthPass")));
    }

    // Runs the built program with Hide and a required login, and waits up to 30 seconds for its
    // HTTP port to answer. terminate, which on Unix sends SIGTERM, then ends it while the login
    // waits. The program must exit normally with code 0 and stop serving.
    void aSessionsEndWhileTheLoginWaitsEndsTheRealProgram()
    {
        m_fixture->storeSetting("NeedLogin", "1");
        const auto program = startBuiltProgram({"Hide"});
        QTRY_VERIFY_WITH_TIMEOUT(!httpGet(m_fixture->port, "/").empty(), 30000);
        program->terminate();
        QVERIFY(program->waitForFinished(30000));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        QVERIFY(httpGet(m_fixture->port, "/").empty());
    }
};

NIMBRA_CONSOLE_TEST_MAIN(LoginTest)
#include "LoginTest.moc"
