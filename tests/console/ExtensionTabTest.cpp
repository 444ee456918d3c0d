/*
 * Tests the console's extension-driver tab against a real host store. Each test registers drivers
 * with RegisterExtension and builds a fresh tab with makeTab. It then drives the tab's list,
 * buttons and dialogs, checking both what the list model shows and what the store holds under
 * kDriverBaseKey. Modal boxes are answered ahead of time with MessageBox::setNextAnswer, or caught
 * with whenModalShows, so a click that opens a dialog returns instead of blocking. When a test
 * needs to see what the store kept, rather than what the first list shows, it builds a second tab.
 */
#include <QAbstractItemModelTester>
#include <QMessageBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

#include <sys/stat.h>

#include "ConsoleFixture.h"
#include "ConsoleHost.h"
#include "ExtensionListModel.h"
#include "ExtensionRegistry.h"
#include "ExtensionTab.h"
#include "HostDrivers.h"
#include "HostKeys.h"
#include "MessageBox.h"
#include "ProgramStarter.h"
#include "SetupTabs.h"
#include "frmExpInfo.h"
#include "frmExpRun.h"

using nimbra::ExpRecord;
using nimbra::console::ConsoleHost;
using nimbra::console::ExtensionListModel;
using nimbra::console::ExtensionTab;
using nimbra::console::frmExpInfo;
using nimbra::console::frmExpRun;
using nimbra::console::MessageBox;
using namespace nimbra::testing;

// Built on HostedConsoleTest, which supplies the host() and fixture() that the helpers below use.
class ExtensionTabTest : public HostedConsoleTest {
    Q_OBJECT

private:
    // Registers one driver whose executable, company and version all come from type. For example,
    // "ASP" gives "/opt/drivers/ASP", "Vendor ASP" and "1.ASP", which the properties test compares
    // against later. A zero return aborts the whole run through qFatal, because every later
    // assertion assumes the entry exists.
    ExpRecord registered(const std::string& type, const std::string& title, int32_t state = 1,
                         const std::string& setup = {})
    {
        ExpRecord record{title, "/opt/drivers/" + type, "-q", setup, type, "Vendor " + type, "1." + type, state};
        std::string error;
        if (nimbra::RegisterExtension(host().state(), record, &error) == 0)
            qFatal("cannot register %s: %s", type.c_str(), error.c_str());
        return record;
    }
    // Wraps the factory's result in a unique_ptr so each test owns and deletes its tab. A null
    // parent leaves the tab top-level, and the static_cast relies on makeExtensionTab building an
    // ExtensionTab.
    std::unique_ptr<ExtensionTab> makeTab()
    {
        return std::unique_ptr<ExtensionTab>(
            static_cast<ExtensionTab*>(nimbra::console::makeExtensionTab(host(), nullptr)));
    }
    // Reads a value directly under the driver base key, such as ExpCount or a numbered ExpN entry,
    // without going through the tab.
    std::string stored(const std::string& name)
    {
        return host().state().RegObj.GetString(nimbra::kHostRoot, nimbra::kDriverBaseKey, name);
    }
    // A driver's own key is the base key plus "." and its type, so this shows whether a delete
    // also removed that key.
    bool driverKeyExists(const std::string& type)
    {
        auto& reg = host().state().RegObj;
        return reg.store()->keyExists(nimbra::kHostRoot, std::string(nimbra::kDriverBaseKey) + "." + type);
    }
    // ClearAndSelect with Rows replaces any earlier selection with the whole given row, which is
    // the row the buttons act on.
    static void select(ExtensionTab& tab, int row)
    {
        tab.ListExp->selectionModel()->select(tab.model().index(row, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Collects column 0, the type or extension, row by row, so comparisons check order as well as
    // content.
    static QStringList types(ExtensionTab& tab)
    {
        QStringList shown;
        for (int row = 0; row < tab.model().rowCount(); ++row)
            shown.append(tab.model().index(row, 0).data().toString());
        return shown;
    }

private slots:
    // The drivers appear in registration order. A state of 0 shows unchecked, while 1 and 21 both
    // show checked.
    void theListShowsEveryEntryWithItsTitleAndItsStoredState()
    {
        registered("EXE", "CGI driver");
        registered("ASP", "Asp driver", 0);
        registered("PHP", "Php driver", 21);  // stored as "1"
        auto tab = makeTab();
        ExtensionListModel& model = tab->model();
        // The tester checks the model's structural consistency for as long as it is in scope, and
        // reports any violation as a QtTest failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(tab->LabExpList->text(), QStringLiteral("已经注册的扩展 Web 后台驱动程序："));
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("类型或扩展名"));
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("说明"));
        QCOMPARE(types(*tab), QStringList({"EXE", "ASP", "PHP"}));
        QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("CGI driver"));
        QCOMPARE(model.index(1, 1).data().toString(), QStringLiteral("Asp driver"));
        const auto checked = [&](int row) { return model.index(row, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(); };
        QCOMPARE(checked(0), Qt::Checked);
        QCOMPARE(checked(1), Qt::Unchecked);
        QCOMPARE(checked(2), Qt::Checked);
        // The numbers are one-based positions that match the Exp1 to ExpN keys, so the third entry
        // is 3.
        QCOMPARE(model.entry(2).number, 3);

        // Ticking a box changes what the list shows, not the store.
        QVERIFY(model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(checked(1), Qt::Checked);
        // The ASP state lives under its own key, the base key plus ".ASP\\", and it is still "0"
        // after the tick.
        QCOMPARE(host().state().RegObj.GetString(nimbra::kHostRoot, std::string(nimbra::kDriverBaseKey) + ".ASP\\", "State"),
                 std::string("0"));
        // A tab built afresh reloads from the store, so the earlier tick is gone and row 1 is
        // unchecked again.
        auto reopened = makeTab();
        QCOMPARE(reopened->model().index(1, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    }

    // Column widths follow the list's width at 25% and 73%. For a list 400 pixels wide, that gives
    // 100 and 292. Using two sizes shows the shares are recomputed on resize, not fixed when the
    // tab is first shown.
    void theColumnsTakeTheirShareOfTheListsWidth()
    {
        auto tab = makeTab();
        for (const QSize size : {QSize(520, 400), QSize(760, 500)}) {
            tab->resize(size);
            tab->show();
            // QTRY_COMPARE waits for the resize and layout events to be handled. Once the first
            // column has its width, the second is compared at once.
            QTRY_COMPARE(tab->ListExp->columnWidth(0), int(tab->ListExp->width() * 0.25));
            QCOMPARE(tab->ListExp->columnWidth(1), int(tab->ListExp->width() * 0.73));
        }
    }

    // Deleting the middle of three entries moves the later one down: BBB goes from Exp3 to Exp2,
    // ExpCount goes from 3 to 2, and AAA's own key is removed.
    void deletingTheSecondOfThreeDriversRenumbersTheOthers()
    {
        registered("EXE", "CGI driver");
        registered("AAA", "Second driver");
        registered("BBB", "Third driver");
        auto tab = makeTab();
        select(*tab, 1);

        // Cancel comes first. The question names the selected driver's title, and nothing in the
        // store changes.
        MessageBox::setNextAnswer(QMessageBox::Cancel);
        QTest::mouseClick(tab->CmdDelete, Qt::LeftButton);
        QCOMPARE(MessageBox::lastBox()->title, QStringLiteral("删除驱动程序"));
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Question);
        QCOMPARE(MessageBox::lastBox()->text,
                 QStringLiteral("您确定要删除驱动程序:\nSecond driver\n吗？\n点击“确定”进行删除，点击“取消”不作删除"));
        QCOMPARE(stored("ExpCount"), std::string("3"));
        QVERIFY(driverKeyExists("AAA"));

        // With Ok, the same click deletes. Two boxes are counted in all, one per click.
        MessageBox::setNextAnswer(QMessageBox::Ok);
        QTest::mouseClick(tab->CmdDelete, Qt::LeftButton);
        QCOMPARE(stored("ExpCount"), std::string("2"));
        QCOMPARE(stored("Exp1"), std::string("EXE"));
        QCOMPARE(stored("Exp2"), std::string("BBB"));
        QVERIFY(!driverKeyExists("AAA"));
        QVERIFY(driverKeyExists("BBB"));
        QCOMPARE(types(*tab), QStringList({"EXE", "BBB"}));
        QCOMPARE(MessageBox::shownCount(), 2);
    }

    // The tab still holds number 3 for BBB after another writer deleted entry 2 and moved BBB to
    // 2. The delete has to warn instead of removing by the stale number, and the list then shows
    // the store's two entries.
    void aDriverRenumberedElsewhereIsNotDeletedByItsOldNumber()
    {
        registered("EXE", "CGI driver");
        registered("AAA", "Second driver");
        registered("BBB", "Third driver");
        auto tab = makeTab();
        select(*tab, 2);
        // nimbra-reg (or another console) deletes the second entry meanwhile.
        QVERIFY(nimbra::DeleteExtension(host().state().RegObj, 2));
        // The question is answered through MessageBox. The warning that follows is caught as a
        // real QMessageBox and closed, so the click can return.
        MessageBox::setNextAnswer(QMessageBox::Ok);  // the question
        bool warned = false;
        whenModalShows<QMessageBox>(this, [&](QMessageBox& box) {
            warned = box.icon() == QMessageBox::Warning;
            box.close();
        });
        QTest::mouseClick(tab->CmdDelete, Qt::LeftButton);
        QVERIFY(warned);
        QCOMPARE(stored("ExpCount"), std::string("2"));
        QVERIFY(driverKeyExists("BBB"));
        QCOMPARE(types(*tab), QStringList({"EXE", "BBB"}));
    }

    // With no selection, the delete, properties and executable-directory buttons must open no
    // dialog and change nothing in the store.
    void buttonsThatNeedADriverDoNothingWithoutASelection()
    {
        registered("EXE", "CGI driver");
        auto tab = makeTab();
        tab->ListExp->clearSelection();
        for (QPushButton* button : {tab->CmdDelete, tab->CmdProperties, tab->CmdRunPath}) {
            bool opened = false;
            // The zero-delay timer fires inside any modal event loop the click starts, so a dialog
            // opened by mistake is recorded and closed instead of hanging the test. The
            // processEvents call that follows lets the timer run when no dialog opened.
            QTimer::singleShot(0, this, [&] {
                if (QWidget* shown = QApplication::activeModalWidget()) {
                    opened = true;
                    shown->close();
                }
            });
            QTest::mouseClick(button, Qt::LeftButton);
            QCoreApplication::processEvents();  // the check above has run
            QVERIFY2(!opened, qPrintable(button->text()));
        }
        QCOMPARE(MessageBox::shownCount(), 0);
        QCOMPARE(stored("ExpCount"), std::string("1"));
    }

    // The settings program is a shell script that writes its first argument to a file, so the file
    // holding "--configure" proves that Advanced started it. Its path contains a space and is
    // quoted in the Setup command.
    void propertiesShowTheSevenValuesAndAdvancedStartsTheSettingsProgram()
    {
        // A real settings program: it leaves a file behind when it runs.
        const std::string started = fixture().env.path("setup-started");
        const std::string program = fixture().env.path("drivers/setup program");
        testing_support::writeFile(program, "#!/bin/sh\necho \"$1\" > '" + started + "'\n");
        ::chmod(program.c_str(), 0755);
        registered("EXE", "CGI driver");
        const ExpRecord record = registered("ASP", "Asp driver", 1, "'" + program + "' --configure");
        auto tab = makeTab();
        // The system program starter is set on the tab before the click so that the script
        // actually runs as a process.
        tab->setProgramStarter(nimbra::console::systemProgramStarter());
        select(*tab, 1);
        bool shown = false;
        whenModalShows<frmExpInfo>(this, [&](frmExpInfo& information) {
            shown = true;
            QCOMPARE(information.windowTitle(), QStringLiteral("属性"));
            // The label shows seven fields in a fixed order, each followed by a blank line. The
            // Setup value appears exactly as it was registered.
            QCOMPARE(information.LabInfo->text(),
                     QStringLiteral("标题说明    ： Asp driver\n\n类型或扩展名： ASP\n\n公司        ： Vendor ASP\n\n"
                                    "版本        ： 1.ASP\n\n执行库      ： /opt/drivers/ASP\n\n"
                                    "执行参数    ： -q\n\n设置调用    ： ")
                         + QString::fromStdString(record.Setup) + "\n\n");
            QVERIFY(information.CmdSetup->isEnabled());
            QTest::mouseClick(information.CmdSetup, Qt::LeftButton);
            // The script runs as a separate process, so the file is polled until its content
            // appears.
            QTRY_COMPARE(testing_support::readFile(started), std::string("--configure\n"));
            QTest::mouseClick(information.CmdOK, Qt::LeftButton);
        });
        QTest::mouseClick(tab->CmdProperties, Qt::LeftButton);
        QVERIFY(shown);
    }

    // A driver with no Setup string gets a disabled Advanced button. One whose Setup names a
    // missing file keeps the button enabled, and pressing it shows a warning that contains the
    // path.
    void advancedIsOffWithoutASetupAndSaysWhyASetupCannotStart()
    {
        registered("EXE", "CGI driver");
        registered("ASP", "Asp driver", 1, fixture().env.path("missing/setup"));
        // frmExpInfo is built straight from the host and a type, with no tab or selection needed.
        frmExpInfo builtIn(host(), "EXE");
        QVERIFY(!builtIn.CmdSetup->isEnabled());
        QCOMPARE(builtIn.CmdSetup->text(), QStringLiteral("高级"));
        QCOMPARE(builtIn.CmdOK->text(), QStringLiteral("确定(&O)"));

        frmExpInfo missing(host(), "ASP");
        QVERIFY(missing.CmdSetup->isEnabled());
        MessageBox::setNextAnswer(QMessageBox::Ok);
        QTest::mouseClick(missing.CmdSetup, Qt::LeftButton);
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Warning);
        QVERIFY(MessageBox::lastBox()->text.contains(QString::fromStdString(fixture().env.path("missing/setup"))));
    }

    // The directories dialog opens for the selected row's type, here ASP. Its caption names that
    // type, and its run file is named after it under the fixture's app folder.
    void executableDirectoriesOpenForTheSelectedType()
    {
        registered("EXE", "CGI driver");
        registered("ASP", "Asp driver");
        auto tab = makeTab();
        select(*tab, 1);
        bool shown = false;
        whenModalShows<frmExpRun>(this, [&](frmExpRun& directories) {
            shown = true;
            QCOMPARE(directories.LabCaption->text(), QStringLiteral("ASP 文件的可执行目录:"));
            QCOMPARE(directories.RunFilePath(), QString::fromStdString(fixture().app + "DurevivozAVE/Run/ASP.run"));
            directories.close();
        });
        QTest::mouseClick(tab->CmdRunPath, Qt::LeftButton);
        QVERIFY(shown);
    }
};

// The .moc include below is needed because the Q_OBJECT class is declared in this .cpp file.
NIMBRA_CONSOLE_TEST_MAIN(ExtensionTabTest)
#include "ExtensionTabTest.moc"
