/*
 * Drives the settings dialog's operator and user tabs, and the account dialog they open, through
 * real clicks over a host started on a fresh fixture for each test. It then checks the list views,
 * the host's in-memory tables, what a restarted host reads back and, in one test, the answers of
 * the running server. host() and dialog() build lazily, so a test seeds accounts before its first
 * dialog() call and stores site settings before its first host() call. Dialogs and boxes are
 * answered ahead of time: answerAccountDialog queues a handler before the click that opens the
 * dialog, and MessageBox::setNextAnswer sets the reply to the next box, which lastBox then
 * reports.
 */
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTreeView>
#include <QtTest>

#include "AccountListModel.h"
#include "ConsoleFixture.h"
#include "ConsoleHost.h"
#include "HostAccounts.h"
#include "MessageBox.h"
#include "PasswordHash.h"
#include "frmSetup.h"
#include "frmUserInfo.h"

using nimbra::AccountTable;
using nimbra::console::AccountListModel;
using nimbra::console::ConsoleHost;
using nimbra::console::frmSetup;
using nimbra::console::frmUserInfo;
using nimbra::console::MessageBox;
using namespace nimbra::testing;

// The operator and user lists of the settings dialog and the account
// dialog, over a real host, its account database and, where the site's
// answer matters, the real server.
class AccountsTest : public QObject {
    Q_OBJECT

private:
    // Made in init and dropped last in cleanup, since the host is built on its app folder.
    std::unique_ptr<ConsoleFixture> m_fixture;
    // Built on first use by host(); inTableAfterRestart resets it so that the next host starts
    // afresh.
    std::unique_ptr<ConsoleHost> m_host;
    std::unique_ptr<frmSetup> m_dialog;

    ConsoleHost& host()
    {
        if (!m_host) {
            m_host = std::make_unique<ConsoleHost>(m_fixture->app);
            // A host reset and built again runs startUp again, which is how a restarted host gets
            // the stored tables back.
            m_host->startUp();
        }
        return *m_host;
    }
    // Seeds a table before the dialog opens.
    void seed(AccountTable table, const std::string& name, const std::string& password)
    {
        // Goes through host(), so seeding creates and starts the host if it is not yet there.
        QVERIFY(nimbra::AddAccount(host().state(), table, name, password));
    }
    // The dialog with both lists usable.
    frmSetup& dialog()
    {
        if (!m_dialog) {
            // Built on the host, so host() runs first; the QUrl callback does nothing.
            m_dialog = std::make_unique<frmSetup>(host(), [](const QUrl&) {});
            m_dialog->show();
            m_dialog->OptLogin[1]->setChecked(true);
            m_dialog->ChkNeedAuth->setChecked(true);
            m_dialog->OptAuth[1]->setChecked(true);
        }
        return *m_dialog;
    }
    template <typename T>
    T* child(const char* name) { return findNamed<T>(dialog(), name); }
    void click(const char* name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
    QTreeView* list(const char* name) { return child<QTreeView>(name); }
    void select(const char* listName, int row)
    {
        QTreeView* view = list(listName);
        // Clicks the centre of the row's first cell in the viewport, so the row is selected as a
        // user would select it and the dialog's selection handling runs.
        const QRect spot = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, spot.center());
    }
    QStringList shown(const char* listName)
    {
        QStringList names;
        const QAbstractItemModel* model = list(listName)->model();
        // Reads the display text of column 0, row by row, through the view's model, so it sees
        // what the view shows rather than the table.
        for (int row = 0; row < model->rowCount(); ++row)
            names.append(model->index(row, 0).data().toString());
        return names;
    }
    QStringList inMemory(AccountTable table)
    {
        QStringList names;
        // Operators are listed by Name and authorization entries by AuthName.
        const auto tables = host().state().accounts();
        if (table == AccountTable::Operator) {
            for (const auto& entry : tables->OperatorEntries)
                names.append(QString::fromStdString(entry.Name));
        } else {
            for (const auto& entry : tables->AuthEntries)
                names.append(QString::fromStdString(entry.AuthName));
        }
        return names;
    }
    // What a new start of the host finds in the table.
    QStringList inTableAfterRestart(AccountTable table)
    {
        // The dialog goes before the host it was built on. inMemory then calls host(), which
        // builds and starts a fresh host that reads the tables back.
        m_dialog.reset();
        m_host.reset();
        return inMemory(table);
    }
    // Fills the account dialog that opens next and presses OK; caption and
    // name as found are handed back.
    void answerAccountDialog(const QString& name, const QString& password, const QString& again,
                             QString* caption = nullptr, QString* shownName = nullptr)
    {
        // Must be queued before the click: the click enters the dialog's exec() and returns only
        // when the dialog closes, and the poll behind whenShown fires inside that loop. The
        // pointers are captured by value but point into the calling test's locals, which outlive
        // the click.
        whenShown<frmUserInfo>([=](frmUserInfo& info) {
            if (caption)
                *caption = info.windowTitle() + "|" + info.LabTitle->text();
            if (shownName)
                *shownName = info.TxtName->text() + "|" + info.TxtPassWord->text() + "|" + info.TxtPassWordAgain->text();
            // The name is set outright, while the passwords are typed key by key.
            info.TxtName->setText(name);
            QTest::keyClicks(info.TxtPassWord, password);
            QTest::keyClicks(info.TxtPassWordAgain, again);
            QTest::mouseClick(info.CmdOK, Qt::LeftButton);
            // A dialog still open after OK has refused the entry; rejecting it ends exec(), so the
            // click returns.
            if (info.isVisible())
                info.reject();  // refused: leave, so the test can look
        });
    }

private slots:
    void init()
    {
        m_fixture = std::make_unique<ConsoleFixture>();
        // Clears any box shown and any answer queued by the test before.
        MessageBox::forget();
    }
    void cleanup()
    {
        // Reverse order of dependence: the dialog is built on the host, and the host on the
        // fixture's folders.
        m_dialog.reset();
        m_host.reset();
        m_fixture.reset();
    }

    void theModelFollowsEveryChangeRowByRow()
    {
        seed(AccountTable::Authorization, "ann", "1");
        seed(AccountTable::Authorization, "bob", "2");
        // Two seeded rows, so the next add lands at row 2.
        AccountListModel model(host(), AccountTable::Authorization);
        // Checks the model's signals and indexes for consistency on every change and reports
        // failures through Qt Test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QString error;
        QVERIFY2(model.add("cat", "3", &error), qPrintable(error));
        QCOMPARE(inserted.count(), 1);
        // rowsInserted carries parent, first and last; first is 2, after ann and bob.
        QCOMPARE(inserted.at(0).at(1).toInt(), 2);
        // nullopt changes only the name and leaves the password as it was.
        QVERIFY2(model.change(0, "anna", std::nullopt, &error), qPrintable(error));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 0);
        QCOMPARE(changed.at(0).at(1).value<QModelIndex>().row(), 0);
        // Row 1 is bob; removing him moves cat from row 2 to row 1.
        QVERIFY2(model.remove(1, &error), qPrintable(error));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0).at(1).toInt(), 1);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.name(0), QStringLiteral("anna"));
        QCOMPARE(model.name(1), QStringLiteral("cat"));
        QCOMPARE(inMemory(AccountTable::Authorization), (QStringList{"anna", "cat"}));
        // Row 0 carries an icon in the decoration role.
        QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    }

    void addingAUserThenAnOperatorGivesExactlyOneOfEach()
    {
        // Tab 2 holds the user list and tab 1 the operators.
        dialog().TabSetup->setCurrentIndex(2);
        QString firstCaption, secondCaption;
        answerAccountDialog("alice", "a1", "a1", &firstCaption);
        click("CmdUserAdd");
        dialog().TabSetup->setCurrentIndex(1);
        answerAccountDialog("root", "r1", "r1", &secondCaption);
        click("CmdOperatorAdd");
        // The window title and the heading are the same, joined by the helper's |.
        QCOMPARE(firstCaption, QStringLiteral("添加新用户|添加新用户"));
        QCOMPARE(secondCaption, QStringLiteral("添加操作员|添加操作员"));
        QCOMPARE(shown("ListUser"), QStringList{"alice"});
        QCOMPARE(shown("ListOperator"), QStringList{"root"});
        QCOMPARE(inMemory(AccountTable::Authorization), QStringList{"alice"});
        QCOMPARE(inMemory(AccountTable::Operator), QStringList{"root"});
        QCOMPARE(inTableAfterRestart(AccountTable::Operator), QStringList{"root"});
        // The restarted host also brings back the user table, so both tables were stored.
        QCOMPARE(inMemory(AccountTable::Authorization), QStringList{"alice"});
        // Added during a run or loaded at the start: the same stored form.
        QVERIFY(nimbra::isPasswordHash(host().state().accounts()->OperatorEntries[0].Password));
        QVERIFY(nimbra::VerifyOperator(host().state(), 1, "r1"));
    }

    void editingTheFirstOfThreeOperatorsThenDeletingTheThird()
    {
        seed(AccountTable::Operator, "op1", "pw1");
        seed(AccountTable::Operator, "op2", "pw2");
        seed(AccountTable::Operator, "op3", "pw3");
        dialog().TabSetup->setCurrentIndex(1);
        select("ListOperator", 0);
        QString caption, opened;
        // Empty passwords on an edit leave the stored password alone; no message answer is queued
        // for this edit.
        answerAccountDialog("first", "", "", &caption, &opened);
        click("CmdOperatorProperty");
        QCOMPARE(caption, QStringLiteral("编辑操作员属性|编辑操作员属性"));
        QCOMPARE(opened, QStringLiteral("op1||"));  // both password boxes start empty
        QCOMPARE(shown("ListOperator"), (QStringList{"first", "op2", "op3"}));
        // After the edit the properties button is disabled until a row is selected again.
        QVERIFY(!child<QPushButton>("CmdOperatorProperty")->isEnabled());

        select("ListOperator", 2);
        QVERIFY(child<QPushButton>("CmdOperatorProperty")->isEnabled());
        // Answers Yes to the delete question that follows.
        MessageBox::setNextAnswer(QMessageBox::Yes);
        click("CmdOperatorDelete");
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Question);
        QCOMPARE(MessageBox::lastBox()->title, QStringLiteral("删除操作员"));
        QCOMPARE(MessageBox::lastBox()->text, QStringLiteral("您确定要删除操作员:“op3”吗？"));
        QCOMPARE(MessageBox::lastBox()->buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(shown("ListOperator"), (QStringList{"first", "op2"}));
        QCOMPARE(inMemory(AccountTable::Operator), (QStringList{"first", "op2"}));
        // The renamed operator kept the password its empty boxes left alone.
        QVERIFY(nimbra::VerifyOperator(host().state(), 1, "pw1"));
        QCOMPARE(inTableAfterRestart(AccountTable::Operator), (QStringList{"first", "op2"}));
    }

    void anEditWithATypedPasswordChangesIt()
    {
        seed(AccountTable::Operator, "op1", "old");
        dialog().TabSetup->setCurrentIndex(1);
        select("ListOperator", 0);
        answerAccountDialog("op1", "new", "new");
        click("CmdOperatorProperty");
        QVERIFY(nimbra::VerifyOperator(host().state(), 1, "new"));
        // The old password no longer verifies, so it was replaced rather than added.
        QVERIFY(!nimbra::VerifyOperator(host().state(), 1, "old"));
    }

    void passwordsThatDifferAreRefusedAndNothingIsWritten_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::newRow("adding") << false;
        // One empty box beside a typed one counts as a mismatch, not as leaving the password
        // alone.
        QTest::newRow("editing, the second box left empty") << true;
    }

    void passwordsThatDifferAreRefusedAndNothingIsWritten()
    {
        QFETCH(bool, editing);
        seed(AccountTable::Authorization, "ann", "1");
        dialog().TabSetup->setCurrentIndex(2);
        // Ok answers the warning; the account dialog stays open, and the helper then rejects it.
        MessageBox::setNextAnswer(QMessageBox::Ok);
        if (editing) {
            select("ListUser", 0);
            answerAccountDialog("renamed", "2", "");
            click("CmdUserProperty");
        } else {
            answerAccountDialog("bob", "2", "3");
            click("CmdUserAdd");
        }
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Warning);
        QCOMPARE(MessageBox::lastBox()->title, QStringLiteral("用户设置"));
        QCOMPARE(MessageBox::lastBox()->text, QStringLiteral("两次密码不符，请重新输入密码！"));
        QCOMPARE(shown("ListUser"), QStringList{"ann"});
        // Checked after a restart, so nothing reached the stored table either.
        QCOMPARE(inTableAfterRestart(AccountTable::Authorization), QStringList{"ann"});
    }

    void anEmptyOrTakenNameIsRefusedByTheDialogAndNothingIsAdded_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("said");
        // An empty name is refused even with matching passwords.
        QTest::newRow("OK at once, with an empty name") << "" << QStringLiteral("不能为空");
        // A duplicate name is refused, with the name quoted in the warning.
        QTest::newRow("a name the list has") << "ann" << QStringLiteral("“ann”");
    }

    void anEmptyOrTakenNameIsRefusedByTheDialogAndNothingIsAdded()
    {
        QFETCH(QString, name);
        QFETCH(QString, said);
        seed(AccountTable::Authorization, "ann", "1");
        dialog().TabSetup->setCurrentIndex(2);
        MessageBox::setNextAnswer(QMessageBox::Ok);
        answerAccountDialog(name, "pw", "pw");
        click("CmdUserAdd");
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Warning);
        // Only a fragment of the text is checked; the full text is printed on failure.
        QVERIFY2(MessageBox::lastBox()->text.contains(said), qPrintable(MessageBox::lastBox()->text));
        QCOMPARE(shown("ListUser"), QStringList{"ann"});
        QCOMPARE(inTableAfterRestart(AccountTable::Authorization), QStringList{"ann"});
    }

    void anEmptyPasswordIsAskedAboutFirst_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("No keeps the dialog and adds nothing") << false;
        QTest::newRow("Yes adds the account") << true;
    }

    void anEmptyPasswordIsAskedAboutFirst()
    {
        QFETCH(bool, accepted);
        dialog().TabSetup->setCurrentIndex(1);
        // The empty-password question comes before the account is added. No leaves the account
        // dialog open, which the helper then rejects; Yes adds the account.
        MessageBox::setNextAnswer(accepted ? QMessageBox::Yes : QMessageBox::No);
        answerAccountDialog("op", "", "");
        click("CmdOperatorAdd");
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Question);
        // The question names the account in quotes.
        QVERIFY(MessageBox::lastBox()->text.contains(QStringLiteral("“op”")));
        QCOMPARE(shown("ListOperator"), accepted ? QStringList{"op"} : QStringList{});
    }

    void propertiesWithNothingSelectedSaysSoAndDeleteDoesNothing()
    {
        seed(AccountTable::Operator, "op1", "pw1");
        dialog().TabSetup->setCurrentIndex(1);
        // With a row present but none selected, the button is still enabled, so the click reaches
        // the check.
        QVERIFY(child<QPushButton>("CmdOperatorProperty")->isEnabled());
        MessageBox::setNextAnswer(QMessageBox::Ok);
        click("CmdOperatorProperty");
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Critical);
        QCOMPARE(MessageBox::lastBox()->title, QStringLiteral("属性"));
        QCOMPARE(MessageBox::lastBox()->text, QStringLiteral("当前没有任何任何记录，请点击“添加”以添加记录"));
        click("CmdOperatorDelete");
        // Delete with no selection shows no box, so the count stays at the one box from
        // Properties.
        QCOMPARE(MessageBox::shownCount(), 1);  // no question, nothing deleted
        QCOMPARE(shown("ListOperator"), QStringList{"op1"});
    }

    void answeringNoKeepsTheAccount()
    {
        seed(AccountTable::Authorization, "ann", "1");
        dialog().TabSetup->setCurrentIndex(2);
        select("ListUser", 0);
        MessageBox::setNextAnswer(QMessageBox::No);
        click("CmdUserDelete");
        QCOMPARE(MessageBox::lastBox()->title, QStringLiteral("删除用户"));
        QCOMPARE(MessageBox::lastBox()->text, QStringLiteral("您确定要删除用户:“ann”吗？"));
        // Answering No to the question leaves both the list and the table unchanged.
        QCOMPARE(shown("ListUser"), QStringList{"ann"});
        QCOMPARE(inMemory(AccountTable::Authorization), QStringList{"ann"});
    }

    void theRunningSiteAcceptsANewUserAndRefusesDeletedOnesAtOnce()
    {
        // Stored before host() first runs, so startUp finds both settings.
        m_fixture->storeSetting("NeedAuth", "1");
        m_fixture->storeSetting("AllAuth", "1");
        seed(AccountTable::Authorization, "ann", "a-pass");
        seed(AccountTable::Authorization, "bob", "b-pass");
        // Starts serving the site folder on the fixture's port.
        QVERIFY(host().start());
        const int port = m_fixture->port;
        // A user not yet in the table gets 401.
        QCOMPARE(statusWithLogin(port, "cat", "c-pass"), 401);

        dialog().TabSetup->setCurrentIndex(2);
        answerAccountDialog("cat", "c-pass", "c-pass");
        click("CmdUserAdd");
        // The new user is accepted at once, without a restart.
        QCOMPARE(statusWithLogin(port, "cat", "c-pass"), 200);
        QCOMPARE(statusWithLogin(port, "ann", "a-pass"), 200);  // now cached as accepted

        // Delete a user, then the one that moved up into its row.
        select("ListUser", 0);
        MessageBox::setNextAnswer(QMessageBox::Yes);
        click("CmdUserDelete");
        // A deleted user is refused at once, even right after one of their logins was accepted.
        QCOMPARE(statusWithLogin(port, "ann", "a-pass"), 401);
        QCOMPARE(shown("ListUser"), (QStringList{"bob", "cat"}));
        select("ListUser", 0);
        MessageBox::setNextAnswer(QMessageBox::Yes);
        click("CmdUserDelete");
        // The question names bob, so row 0 now holds the user who moved up, not the deleted one.
        QCOMPARE(MessageBox::lastBox()->text, QStringLiteral("您确定要删除用户:“bob”吗？"));
        QCOMPARE(statusWithLogin(port, "bob", "b-pass"), 401);
        QCOMPARE(statusWithLogin(port, "cat", "c-pass"), 200);
        QCOMPARE(inMemory(AccountTable::Authorization), QStringList{"cat"});
        // The server stops before the restart drops the host.
        host().stop();
        QCOMPARE(inTableAfterRestart(AccountTable::Authorization), QStringList{"cat"});
    }
};

NIMBRA_CONSOLE_TEST_MAIN(AccountsTest)
#include "AccountsTest.moc"
