/*
 * Tests frmSetup over a fresh fixture, a real ConsoleHost and the settings the fixture stores. The
 * tests cover what the dialog shows on opening, how check boxes and options enable their controls,
 * what Apply and OK store or refuse, and that every way of closing ends its tabs. The host and the
 * dialog are created lazily on first use, so a test can store settings through the fixture first
 * and the dialog will open with them. MessageBox and FolderDialog are scripted and reset in init,
 * so their answers and counts never carry from one test into the next. Any link the dialog asks to
 * open is recorded in m_opened instead of being opened.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeView>
#include <QtTest>

#include <vector>

#include "AccountPanel.h"
#include "ConsoleFixture.h"
#include "ConsoleHost.h"
#include "FolderDialog.h"
#include "HostAccounts.h"
#include "MessageBox.h"
#include "PasswordHash.h"
#include "frmMain.h"
#include "frmSetup.h"
#include "frmUserInfo.h"

using nimbra::console::ConsoleHost;
using nimbra::console::FolderDialog;
using nimbra::console::frmMain;
using nimbra::console::frmSetup;
using nimbra::console::frmUserInfo;
using nimbra::console::MessageBox;
using namespace nimbra::testing;

namespace {

// The text OK shows once a save succeeds; it is compared whole.
const QString kReminder = QStringLiteral("更改设置后，请重新启动服务器才能使所作的修改生效！");

// Counts the hide events a widget receives.
class HideCounter : public QObject {
public:
    // Bumped once per Hide event; never reset, since each test makes its own counter.
    int count = 0;

protected:
    // Counts the event and then hands back the base result, so the event still reaches the watched
    // widget.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// The settings dialog over a real host and a real settings store.
class SetupDialogTest : public QObject {
    Q_OBJECT

private:
    // Made per test in init and destroyed in cleanup. The dialog depends on the host, and the host
    // is built from the fixture's app path.
    std::unique_ptr<ConsoleFixture> m_fixture;
    std::unique_ptr<ConsoleHost> m_host;
    std::unique_ptr<frmSetup> m_dialog;
    // Each URL the dialog asked to open, in order, appended by the callback given to frmSetup.
    QList<QUrl> m_opened;

    // Built and started on first use, so settings stored beforehand are read at start-up.
    // Resetting m_host makes the next call a fresh start that reloads what is stored.
    ConsoleHost& host()
    {
        if (!m_host) {
            m_host = std::make_unique<ConsoleHost>(m_fixture->app);
            m_host->startUp();
        }
        return *m_host;
    }
    // Created and shown on first call, so it opens with whatever was stored through the fixture
    // before that call.
    frmSetup& dialog()
    {
        if (!m_dialog) {
            m_dialog = std::make_unique<frmSetup>(host(), [this](const QUrl& url) { m_opened.append(url); });
            m_dialog->show();
        }
        return *m_dialog;
    }
    template <typename T>
    T* child(const char* name) { return findNamed<T>(dialog(), name); }
    QLineEdit* box(const char* name) { return child<QLineEdit>(name); }
    // Near the left edge: check boxes and options take clicks on their
    // mark and text only, not on the blank the layout stretches after them.
    void click(const char* name)
    {
        auto* button = child<QAbstractButton>(name);
        // The click lands 6 px from the left edge, at half the button's height.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }
    void type(const char* name, const QString& text)
    {
        box(name)->clear();
        // Key clicks carry Latin-1 only; Chinese text is put in as an input
        // method would.
        if (text.toLatin1() == text.toUtf8())
            QTest::keyClicks(box(name), text);
        else
            box(name)->insert(text);
    }
    // The setting's stored value. Tests read an empty string for one never stored.
    std::string stored(const char* name) { return m_fixture->storedSetting(name); }

private slots:
    void init()
    {
        // A new fixture for each test; the host and dialog follow from it on first use.
        m_fixture = std::make_unique<ConsoleFixture>();
        m_opened.clear();
        // Drops scripted answers, recorded boxes and counts left by the previous test.
        MessageBox::forget();
        FolderDialog::forget();
    }
    void cleanup()
    {
        // Teardown runs in dependency order: the dialog before the host that it uses, and the host
        // before the fixture it was built from.
        m_dialog.reset();
        m_host.reset();
        m_fixture.reset();
    }

    // Checks the tab order and the defaults of a store that was never saved: the first log format,
    // a limit of 0, 5 files kept, and the second connection option chosen.
    void theTabsComeInOrder()
    {
        QCOMPARE(dialog().windowTitle(), QStringLiteral("设置"));
        QTabWidget* tabs = child<QTabWidget>("TabSetup");
        QStringList captions;
        for (int i = 0; i < tabs->count(); ++i)
            captions.append(tabs->tabText(i));
        QCOMPARE(captions, (QStringList{QStringLiteral("常规"), QStringLiteral("登录"), QStringLiteral("访问"),
                                        QStringLiteral("端口"), QStringLiteral("扩展 Web 服务"),
                                        QStringLiteral("共享"), QStringLiteral("HTTPS")}));
        QCOMPARE(tabs->widget(3)->objectName(), QStringLiteral("PortTab"));
        QCOMPARE(tabs->widget(4)->objectName(), QStringLiteral("ExtensionTab"));
        QCOMPARE(tabs->widget(6)->objectName(), QStringLiteral("TabHttps"));
        QCOMPARE(child<QComboBox>("ComDiary")->count(), 2);
        QCOMPARE(child<QComboBox>("ComDiary")->itemText(0), QStringLiteral("Corvanta 日志文件格式"));
        QCOMPARE(child<QComboBox>("ComDiary")->itemText(1), QStringLiteral("组合日志格式 (Combined)"));
        QCOMPARE(child<QComboBox>("ComDiary")->currentIndex(), 0);
        QCOMPARE(box("TxtDiaryLimit")->text(), QStringLiteral("0"));
        QCOMPARE(box("TxtDiaryKeep")->text(), QStringLiteral("5"));
        QVERIFY(child<QRadioButton>("OptConnect_1")->isChecked());
    }

    void theOpeningShowsTheStoredSettingsAndEnablesByThem_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<bool>("on");
        // Only 1 means on; 0 and any other value, such as 2, show as off and as the first option.
        QTest::newRow("flags of 1 check the boxes and choose the second options") << "1" << true;
        QTest::newRow("flags of 0 leave them unchecked and choose the first options") << "0" << false;
        QTest::newRow("flags of 2 show as unchecked and as the first options") << "2" << false;
    }

    void theOpeningShowsTheStoredSettingsAndEnablesByThem()
    {
        QFETCH(QString, flag);
        QFETCH(bool, on);
        // Stored before dialog() is first called, so these are what it loads.
        for (const char* name : {"AutoStart", "UseDiary", "DataScan", "NeedLogin", "NeedAuth", "AllAuth"})
            m_fixture->storeSetting(name, flag.toStdString());
        m_fixture->storeSetting("MaxConnect", "25");
        m_fixture->storeSetting("MaxTime", "12.5");
        m_fixture->storeSetting("ServerName", "Nimbra Test");
        m_fixture->storeSetting("ServerUrl", "www.example.test");
        m_fixture->storeSetting("AuthName", "guest");

        QCOMPARE(box("TxtMaxConnect")->text(), QStringLiteral("25"));
        QCOMPARE(box("TxtMaxTime")->text(), QStringLiteral("12.5"));
        QCOMPARE(box("TxtServerName")->text(), QStringLiteral("Nimbra Test"));
        QCOMPARE(box("TxtRootPath")->text(), QString::fromStdString(m_fixture->site));
        QCOMPARE(box("TxtPort")->text(), QString::number(m_fixture->port));
        QCOMPARE(box("TxtServerUrl")->text(), QStringLiteral("www.example.test"));
        QCOMPARE(box("TxtAuthName")->text(), QStringLiteral("guest"));
        QCOMPARE(box("TxtAuthPass")->text(), QString());  // a hash is nothing to show
        QCOMPARE(box("TxtAuthPass")->echoMode(), QLineEdit::Password);
        for (const char* name : {"ChkAutoStart", "ChkUseDiary", "ChkDataScan", "ChkNeedAuth", "OptLogin_1", "OptAuth_1"})
            QVERIFY2(child<QAbstractButton>(name)->isChecked() == on, name);
        // The first options are checked exactly when the second ones are not.
        QCOMPARE(child<QRadioButton>("OptLogin_0")->isChecked(), !on);
        QCOMPARE(child<QRadioButton>("OptAuth_0")->isChecked(), !on);
        // The log format choice and the auth frame follow their check boxes.
        QCOMPARE(child<QComboBox>("ComDiary")->isEnabled(), on);
        QCOMPARE(child<QGroupBox>("FraAuth")->isEnabled(), on);
        for (const char* name : {"ListOperator", "CmdOperatorAdd", "CmdOperatorDelete", "CmdOperatorProperty"})
            QVERIFY2(child<QWidget>(name)->isEnabled() == on, name);
        // Inside the frame: the list by the second option, the common
        // account by the first (all of it disabled with the frame).
        QCOMPARE(child<QWidget>("ListUser")->isEnabled(), on);
        QCOMPARE(child<QWidget>("CmdUserAdd")->isEnabled(), on);
        QVERIFY(!box("TxtAuthName")->isEnabled());
        QVERIFY(!box("TxtAuthPass")->isEnabled());
    }

    void everyChoiceEnablesItsControlsAsItChanges()
    {
        // Opens on the defaults: logging off, connections limited, and the first login and auth
        // options.
        dialog();
        const auto diaryChoices = [this] {
            return std::vector<QWidget*>{child<QComboBox>("ComDiary"), box("TxtDiaryLimit"), box("TxtDiaryKeep")};
        };
        // The first click turns logging on and enables format, limit and keep count; the second
        // click turns them all off again.
        click("ChkUseDiary");
        for (QWidget* choice : diaryChoices())
            QVERIFY2(choice->isEnabled(), qPrintable(choice->objectName()));
        click("ChkUseDiary");
        for (QWidget* choice : diaryChoices())
            QVERIFY2(!choice->isEnabled(), qPrintable(choice->objectName()));

        click("OptConnect_0");
        QVERIFY(!box("TxtMaxConnect")->isEnabled());
        click("OptConnect_1");
        QVERIFY(box("TxtMaxConnect")->isEnabled());

        // The login page is brought to the front before its options are clicked.
        child<QTabWidget>("TabSetup")->setCurrentIndex(1);
        click("OptLogin_1");
        QVERIFY(child<QWidget>("ListOperator")->isEnabled() && child<QWidget>("CmdOperatorProperty")->isEnabled());
        click("OptLogin_0");
        QVERIFY(!child<QWidget>("ListOperator")->isEnabled() && !child<QWidget>("CmdOperatorAdd")->isEnabled());

        child<QTabWidget>("TabSetup")->setCurrentIndex(2);
        click("ChkNeedAuth");
        QVERIFY(child<QGroupBox>("FraAuth")->isEnabled());
        QVERIFY(box("TxtAuthName")->isEnabled() && box("TxtAuthPass")->isEnabled());
        // With the common account (the first option) only its name and password are enabled, not
        // the user list.
        QVERIFY(!child<QWidget>("ListUser")->isEnabled());
        click("OptAuth_1");
        QVERIFY(!box("TxtAuthName")->isEnabled() && !box("TxtAuthPass")->isEnabled());
        QVERIFY(child<QWidget>("ListUser")->isEnabled() && child<QWidget>("CmdUserDelete")->isEnabled());
        // Unchecking NeedAuth disables the whole frame, whichever option is chosen.
        click("ChkNeedAuth");
        QVERIFY(!child<QWidget>("ListUser")->isEnabled());
    }

    void okShowsTheReminderEvenWhenNothingChangedAndSaves()
    {
        // Nothing is stored until the first save.
        QCOMPARE(stored("MaxTime"), std::string());  // never saved yet
        MessageBox::setNextAnswer(QMessageBox::Ok);
        // OK saves, shows the reminder even though nothing was edited, and closes the dialog as
        // accepted.
        click("CmdOK");
        QVERIFY(MessageBox::lastBox());
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Information);
        QCOMPARE(MessageBox::lastBox()->title, QStringLiteral("设置"));
        QCOMPARE(MessageBox::lastBox()->text, kReminder);
        QCOMPARE(MessageBox::shownCount(), 1);
        // The first save writes defaults too, such as MaxTime 40 and the fixture's port.
        QCOMPARE(stored("MaxTime"), std::string("40"));
        QCOMPARE(stored("Port"), std::to_string(m_fixture->port));
        QCOMPARE(dialog().result(), int(QDialog::Accepted));
        QVERIFY(!dialog().isVisible());
    }

    void applyStoresWhatTheBoxesAndChoicesSay()
    {
        m_fixture->storeSetting("AllAuth", "2");  // an odd value is stored as shown
        // The stored values below show the rules: surrounding spaces are trimmed, a trailing unit
        // such as "s" is dropped, and the root path loses its trailing slash.
        type("TxtMaxConnect", " 30 ");
        type("TxtMaxTime", "15s");
        type("TxtServerName", QStringLiteral("我的站点"));
        type("TxtRootPath", "/srv/www/");
        type("TxtServerUrl", "site.example");
        click("ChkDataScan");
        click("ChkUseDiary");
        // An operator must exist before login can be restricted to operators; otherwise Apply
        // refuses, as the refusal test shows.
        QVERIFY(nimbra::AddAccount(host().state(), nimbra::AccountTable::Operator, "admin", "secret"));
        click("OptLogin_1");
        click("ChkNeedAuth");
        type("TxtAuthName", "visitor");
        type("TxtAuthPass", "a new secret");
        QVERIFY(dialog().apply());
        QCOMPARE(MessageBox::shownCount(), 0);  // Apply alone gives no reminder
        QCOMPARE(stored("MaxConnect"), std::string("30"));
        QCOMPARE(stored("MaxTime"), std::string("15"));
        QCOMPARE(stored("ServerName"), std::string("我的站点"));
        QCOMPARE(stored("RootPath"), std::string("/srv/www"));
        QCOMPARE(stored("ServerUrl"), std::string("site.example"));
        QCOMPARE(stored("DataScan"), std::string("1"));
        QCOMPARE(stored("UseDiary"), std::string("1"));
        // Never touched, so the unchecked box is saved as 0.
        QCOMPARE(stored("AutoStart"), std::string("0"));
        QCOMPARE(stored("NeedLogin"), std::string("1"));
        QCOMPARE(stored("NeedAuth"), std::string("1"));
        // The 2 stored earlier showed as the first option and is saved back as 0.
        QCOMPARE(stored("AllAuth"), std::string("0"));
        QCOMPARE(stored("AuthName"), std::string("visitor"));
        // The running site keeps its settings until its next start.
        QCOMPARE(host().state().settings()->MaxConnect, 100.0);
        // pending takes the saved values at once, while settings() stays as the running site
        // loaded it.
        QCOMPARE(host().state().pending().MaxConnect, 30.0);
    }

    void theDiaryFormAndRotationAreShownAndStored()
    {
        m_fixture->storeSetting("UseDiary", "1");
        m_fixture->storeSetting("DiaryFormat", "1");
        m_fixture->storeSetting("DiaryLimit", "0.5");
        m_fixture->storeSetting("DiaryKeep", "12");
        // DiaryFormat 1 selects the second entry, and a fractional limit is shown as stored.
        QCOMPARE(child<QComboBox>("ComDiary")->currentIndex(), 1);
        QCOMPARE(box("TxtDiaryLimit")->text(), QStringLiteral("0.5"));
        QCOMPARE(box("TxtDiaryKeep")->text(), QStringLiteral("12"));

        child<QComboBox>("ComDiary")->setCurrentIndex(0);
        type("TxtDiaryLimit", "20MB");
        type("TxtDiaryKeep", "3");
        QVERIFY(dialog().apply());
        QCOMPARE(stored("DiaryFormat"), std::string("0"));
        // The unit suffix is dropped, so "20MB" is stored as 20.
        QCOMPARE(stored("DiaryLimit"), std::string("20"));
        QCOMPARE(stored("DiaryKeep"), std::string("3"));
        QCOMPARE(host().state().pending().DiaryLimit, 20.0);
    }

    void persistentConnectionsAreSetBesideTheConnectionLimit()
    {
        QVERIFY(child<QGroupBox>("FraConnect")->isAncestorOf(child<QCheckBox>("ChkKeepAlive")));
        QVERIFY(!child<QCheckBox>("ChkKeepAlive")->isChecked());
        // Keep-alive starts unchecked, with a timeout of 5 and a maximum of 100, and both boxes
        // disabled.
        QCOMPARE(box("TxtKeepAliveTime")->text(), QStringLiteral("5"));
        QCOMPARE(box("TxtKeepAliveMax")->text(), QStringLiteral("100"));
        QVERIFY(!box("TxtKeepAliveTime")->isEnabled());
        QVERIFY(!box("TxtKeepAliveMax")->isEnabled());

        // setChecked emits toggled just as a click would, so the boxes become enabled without any
        // mouse event.
        child<QCheckBox>("ChkKeepAlive")->setChecked(true);
        QVERIFY(box("TxtKeepAliveTime")->isEnabled());
        QVERIFY(box("TxtKeepAliveMax")->isEnabled());
        type("TxtKeepAliveTime", "2.5");
        type("TxtKeepAliveMax", "7");
        QVERIFY(dialog().apply());
        QCOMPARE(stored("KeepAlive"), std::string("1"));
        QCOMPARE(stored("KeepAliveTime"), std::string("2.5"));
        QCOMPARE(stored("KeepAliveMax"), std::string("7"));
        QCOMPARE(host().state().settings()->KeepAlive, 0);  // the running site keeps its settings
    }

    void thePortIsTheNumberItsTextStartsWith_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        // The port is taken from the text's leading number: "8080abc" gives 8080, and "81.6"
        // rounds to 82.
        QTest::newRow("8080 followed by letters stores 8080") << "8080abc" << "8080";
        QTest::newRow("a fraction is rounded") << "81.6" << "82";
    }

    void thePortIsTheNumberItsTextStartsWith()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        type("TxtPort", text);
        QVERIFY(dialog().apply());
        QCOMPARE(QString::fromStdString(this->stored("Port")), stored);
    }

    // MaxConnect must be a whole number. Trailing letters, an empty box and a fraction are each
    // refused, although the port would take a leading number.
    void aMaxConnectThatIsNoWholeNumberIsRefusedAndNothingStored_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("a number followed by a letter") << "12a";
        QTest::newRow("an empty box") << "";
        QTest::newRow("a fraction") << "12.5";
    }

    void aMaxConnectThatIsNoWholeNumberIsRefusedAndNothingStored()
    {
        QFETCH(QString, text);
        type("TxtMaxConnect", text);
        type("TxtPort", "8181");
        type("TxtServerName", "Not Stored");
        MessageBox::setNextAnswer(QMessageBox::Ok);
        // A refused Apply stores nothing, not even the valid port or the new server name.
        QVERIFY(!dialog().apply());
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Warning);
        QCOMPARE(MessageBox::lastBox()->title, QStringLiteral("设置"));
        // The warning quotes the refused text in curly quotes.
        QVERIFY(MessageBox::lastBox()->text.contains(QStringLiteral("“%1”").arg(text)));
        QVERIFY(MessageBox::lastBox()->text.contains(QStringLiteral("限制到")));
        QCOMPARE(stored("Port"), std::to_string(m_fixture->port));
        QCOMPARE(stored("ServerName"), std::string());
        QCOMPARE(stored("MaxConnect"), std::string());
        QCOMPARE(host().state().pending().Port, m_fixture->port);

        // OK is refused the same way, before any reminder of a restart
        // (nothing was stored to restart for), and stays open.
        MessageBox::setNextAnswer(QMessageBox::Ok);
        click("CmdOK");
        // The warning from Apply and the one from OK make two boxes; no reminder is shown.
        QCOMPARE(MessageBox::shownCount(), 2);
        QVERIFY(MessageBox::lastBox()->text.contains(QStringLiteral("限制到")));
        QVERIFY(dialog().isVisible());
        QCOMPARE(stored("Port"), std::to_string(m_fixture->port));
    }

    void whatWouldBreakTheSiteOrLockEveryoneOutIsRefusedWithTheBoxShown_data()
    {
        // Each row gives the case, the tab the dialog must switch to, the widget that must get
        // focus and a fragment the warning must contain. Ports 70000 and 0 are out of range, and
        // "x80" has no leading number.
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("said");
        QTest::newRow("a port above 65535") << "port 70000" << 0 << "TxtPort" << QStringLiteral("65535");
        QTest::newRow("port 0") << "port 0" << 0 << "TxtPort" << QStringLiteral("65535");
        QTest::newRow("a port text that starts with a letter") << "port x80" << 0 << "TxtPort"
                                                                << QStringLiteral("“x80”");
        QTest::newRow("the login granted to operators while there is none")
            << "operators only" << 1 << "OptLogin_1" << QStringLiteral("至少一个操作员");
        QTest::newRow("the site opened with the common account's default password")
            << "common account" << 2 << "TxtAuthPass" << QStringLiteral("默认口令");
        QTest::newRow("the default password typed in") << "common account typed" << 2 << "TxtAuthPass"
                                                       << QStringLiteral("默认口令");
    }

    void whatWouldBreakTheSiteOrLockEveryoneOutIsRefusedWithTheBoxShown()
    {
        QFETCH(QString, what);
        QFETCH(int, tab);
        QFETCH(QString, box);
        QFETCH(QString, said);
        type("TxtServerName", "Not Stored");
        if (what.startsWith("port "))
            type("TxtPort", what.mid(5));
        if (what == "operators only")
            click("OptLogin_1");
        if (what.startsWith("common account")) {
            click("ChkNeedAuth");
            // Typing the default password in is treated the same as leaving the default in place.
            if (what.endsWith("typed"))
                type("TxtAuthPass", "Vessimard");
        }
        MessageBox::setNextAnswer(QMessageBox::Ok);
        QVERIFY(!dialog().apply());
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Warning);
        QVERIFY2(MessageBox::lastBox()->text.contains(said), qPrintable(MessageBox::lastBox()->text));
        // The dialog brings the offending control's tab to the front and focuses that control.
        QCOMPARE(child<QTabWidget>("TabSetup")->currentIndex(), tab);
        // The name is turned into a C string for the lookup by name.
        QCOMPARE(dialog().focusWidget(), child<QWidget>(box.toLatin1().constData()));
        QCOMPARE(stored("ServerName"), std::string());
        QCOMPARE(stored("Port"), std::to_string(m_fixture->port));

        // OK is refused too, and the dialog stays.
        MessageBox::setNextAnswer(QMessageBox::Ok);
        click("CmdOK");
        QVERIFY(dialog().isVisible());
        QCOMPARE(stored("ServerName"), std::string());
    }

    void anOperatorOrANewCommonPasswordLetsTheSameChoicesThrough()
    {
        // The same choices that were refused before pass once an operator exists and a non-default
        // common password is typed.
        QVERIFY(nimbra::AddAccount(host().state(), nimbra::AccountTable::Operator, "admin", "secret"));
        click("OptLogin_1");
        click("ChkNeedAuth");
        type("TxtAuthPass", QStringLiteral("新口令"));
        QVERIFY(dialog().apply());
        QCOMPARE(stored("NeedLogin"), std::string("1"));
        QCOMPARE(stored("NeedAuth"), std::string("1"));
        // Stored and no longer the default: the next Apply needs no new one.
        QVERIFY(dialog().apply());
        type("TxtPort", "65535");
        // 65535 is the highest port accepted.
        QVERIFY(dialog().apply());
        QCOMPARE(stored("Port"), std::string("65535"));
    }

    // Choosing no limit disables the MaxConnect box, but its text is still saved.
    void noLimitDisablesTheBoxYetItsTextIsSaved()
    {
        type("TxtMaxConnect", "25");
        click("OptConnect_0");
        QVERIFY(!box("TxtMaxConnect")->isEnabled());
        QVERIFY(dialog().apply());
        QCOMPARE(stored("MaxConnect"), std::string("25"));
    }

    void cancelKeepsAnAddedUserButDropsAnEditedPort()
    {
        child<QTabWidget>("TabSetup")->setCurrentIndex(2);
        click("ChkNeedAuth");
        click("OptAuth_1");
        type("TxtPort", "8282");
        // Fills in the user dialog once it appears. It is registered before the click that opens
        // it, because that click blocks until the dialog closes.
        whenShown<frmUserInfo>([](frmUserInfo& info) {
            QTest::keyClicks(info.TxtName, "alice");
            QTest::keyClicks(info.TxtPassWord, "wonder");
            QTest::keyClicks(info.TxtPassWordAgain, "wonder");
            QTest::mouseClick(info.CmdOK, Qt::LeftButton);
        });
        click("CmdUserAdd");
        QCOMPARE(child<QTreeView>("ListUser")->model()->rowCount(), 1);
        click("CmdCancel");
        // Cancel rejects the dialog and stores neither the port nor NeedAuth; the new user is
        // checked after a restart.
        QCOMPARE(dialog().result(), int(QDialog::Rejected));
        QCOMPARE(stored("Port"), std::to_string(m_fixture->port));
        QCOMPARE(stored("NeedAuth"), std::string());
        QCOMPARE(host().state().pending().Port, m_fixture->port);

        // The user is in the table: a new start of the host finds it.
        m_dialog.reset();
        m_host.reset();
        const auto users = host().state().accounts()->AuthEntries;
        QCOMPARE(users.size(), size_t(1));
        QCOMPARE(users[0].AuthName, std::string("alice"));
        // The stored password is a hash that verifies against the typed one.
        QVERIFY(nimbra::verifyPassword(users[0].AuthPass, "wonder"));
    }

    void theDiaryButtonFollowsTheFixedNameNotDiaryFile_data()
    {
        QTest::addColumn<bool>("fixedExists");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("Diary/Diary.log present enables it") << true << true;
        QTest::newRow("only the file DiaryFile names leaves it disabled") << false << false;
    }

    // CmdDiary is enabled only when Diary/Diary.log exists, whatever DiaryFile names.
    void theDiaryButtonFollowsTheFixedNameNotDiaryFile()
    {
        QFETCH(bool, fixedExists);
        QFETCH(bool, enabled);
        testing_support::writeFile(m_fixture->app + "Logs/site.log", "a diary line\r\n");
        m_fixture->storeSetting("DiaryFile", "Logs/site.log");
        if (fixedExists)
            testing_support::writeFile(m_fixture->app + "Diary/Diary.log", "");
        QCOMPARE(child<QPushButton>("CmdDiary")->isEnabled(), enabled);
        if (!enabled)
            return;
        click("CmdDiary");
        // It opens the working DiaryFile, not the fixed name it looked for.
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(m_fixture->app + "Logs/site.log"))});
    }

    // A chosen folder replaces the root path; an empty choice counts as a cancel and leaves it
    // alone.
    void browseReplacesTheRootOnlyWhenAFolderIsChosen()
    {
        FolderDialog::setNextFolder("/srv/chosen");
        click("CmdBrowse");
        QCOMPARE(box("TxtRootPath")->text(), QStringLiteral("/srv/chosen"));
        FolderDialog::setNextFolder(QString());
        click("CmdBrowse");
        QCOMPARE(box("TxtRootPath")->text(), QStringLiteral("/srv/chosen"));
    }

    void theCommonPasswordIsKeptUnlessANewOneIsTyped()
    {
        // The first Apply stores the common password as a hash of its default.
        QVERIFY(dialog().apply());
        const std::string first = stored("AuthPass");
        QVERIFY(nimbra::isPasswordHash(first));
        QVERIFY(nimbra::verifyPassword(first, "Vessimard"));  // the default, never shown
        QVERIFY(dialog().apply());
        // Applying with the box empty keeps the same hash.
        QCOMPARE(stored("AuthPass"), first);

        type("TxtAuthPass", QStringLiteral("新口令"));
        QVERIFY(dialog().apply());
        QVERIFY(nimbra::verifyPassword(stored("AuthPass"), "新口令"));
        // A typed password replaces the hash, and the box is cleared afterwards.
        QCOMPARE(box("TxtAuthPass")->text(), QString());
    }

    // The single column must span the viewport, both on opening and after the dialog grows by 120
    // by 40; the user list on the next page must do the same.
    void theAccountListsColumnFillsTheListAtAnySize()
    {
        child<QTabWidget>("TabSetup")->setCurrentIndex(1);
        auto* list = child<QTreeView>("ListOperator");
        QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("操作员"));
        QTRY_COMPARE(list->columnWidth(0), list->viewport()->width());
        dialog().resize(dialog().width() + 120, dialog().height() + 40);
        QTRY_COMPARE(list->columnWidth(0), list->viewport()->width());
        child<QTabWidget>("TabSetup")->setCurrentIndex(2);
        auto* users = child<QTreeView>("ListUser");
        QCOMPARE(users->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("用户名"));
        QTRY_COMPARE(users->columnWidth(0), users->viewport()->width());
    }

    void closingTheDialogByAnyWayEndsItsTabs_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("OK") << "ok";
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("the frame's close box") << "close";
        QTest::newRow("Escape") << "escape";
    }

    // The settings dialog is opened from the main window's menu, as a user would open it. Every
    // way of closing must delete both tabs and hide the port tab at least once; only OK shows the
    // reminder.
    void closingTheDialogByAnyWayEndsItsTabs()
    {
        QFETCH(QString, way);
        ConsoleHost& consoleHost = host();
        frmMain window(consoleHost, [](const QUrl&) {});
        window.load(false);
        QPointer<QWidget> portTab, extensionTab;
        HideCounter portTabHides;
        MessageBox::setNextAnswer(QMessageBox::Ok);
        // Runs inside the modal loop that the menu click below opens, and closes the dialog the
        // way the data row names.
        whenShown<frmSetup>([&](frmSetup& setup) {
            portTab = setup.TabPort;
            extensionTab = setup.TabExtension;
            // The port tab is put in front so that it is visible and its hide can be counted.
            setup.TabSetup->setCurrentIndex(3);
            portTab->installEventFilter(&portTabHides);
            if (way == "ok")
                QTest::mouseClick(setup.CmdOK, Qt::LeftButton);
            else if (way == "cancel")
                QTest::mouseClick(setup.CmdCancel, Qt::LeftButton);
            else if (way == "close")
                setup.close();
            else
                QTest::keyClick(&setup, Qt::Key_Escape);
        });
        window.FLabMenu[1]->Click();
        // Each QPointer becomes null once its widget is deleted.
        QVERIFY(portTab.isNull() && extensionTab.isNull());
        QVERIFY(portTabHides.count >= 1);
        QCOMPARE(MessageBox::shownCount(), way == "ok" ? 1 : 0);
        window.unload();
    }
};

// Test entry point through the fixture's macro. The .moc include supplies the Q_OBJECT code for
// the class defined in this file.
NIMBRA_CONSOLE_TEST_MAIN(SetupDialogTest)
#include "SetupDialogTest.moc"
