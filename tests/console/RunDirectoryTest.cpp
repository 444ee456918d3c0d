/*
 * Exercises frmExpRun against a hosted console. This dialog keeps the list of folders where files
 * of one type may run. The tests cover adding typed paths, deleting with a confirmation, browsing
 * for a folder, how long entries are shown, and what ends up in the type's run list once the
 * dialog closes. Answers and folder choices are scripted with MessageBox::setNextAnswer and
 * FolderDialog::setNextFolder before the click that needs them. The run list is read back from
 * disk with readRunList after close.
 */
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include <filesystem>

#include "ConsoleFixture.h"
#include "ConsoleHost.h"
#include "FolderDialog.h"
#include "HostDrivers.h"
#include "MessageBox.h"
#include "RunList.h"
#include "frmExpRun.h"

using nimbra::console::ConsoleHost;
using nimbra::console::FolderDialog;
using nimbra::console::frmExpRun;
using nimbra::console::MessageBox;
using namespace nimbra::testing;

class RunDirectoryTest : public HostedConsoleTest {
    Q_OBJECT

private:
    // Adds the way a user would, by typing into the box and clicking Add. The dialog may leave a
    // completed form of the path in the box.
    static void add(frmExpRun& dialog, const QString& typed)
    {
        dialog.TxtRunPath->setText(typed);
        QTest::mouseClick(dialog.CmdAdd, Qt::LeftButton);
    }
    // Path of the on-disk run list for a file type, taken from the host's state.
    std::string runList(const std::string& type) { return nimbra::RunListPath(host().state(), type); }

private slots:
    void addingCompletesTheFolderAndSkipsOnlyTheExactSameText()
    {
        frmExpRun dialog(host(), "ASP");
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("执行目录设置"));
        QCOMPARE(dialog.LabCaption->text(), QStringLiteral("ASP 文件的可执行目录:"));
        // Empty text adds nothing.
        add(dialog, "");
        QCOMPARE(dialog.ListRun->count(), 0);
        add(dialog, "/srv/web/cgi");
        // A trailing slash is appended, and the box shows the completed path.
        QCOMPARE(dialog.TxtRunPath->text(), QStringLiteral("/srv/web/cgi/"));
        // The next two texts both complete to an entry already listed and are skipped. The
        // capitalised one differs in text, so it is added: the comparison is exact and
        // case-sensitive.
        add(dialog, "/srv/web/cgi/");
        add(dialog, "/srv/web/cgi");
        add(dialog, "/srv/web/CGI");
        QCOMPARE(dialog.directories(), QStringList({"/srv/web/cgi/", "/srv/web/CGI/"}));
        // Skipping a duplicate shows no message.
        QCOMPARE(MessageBox::shownCount(), 0);

        // A quote would end the record early: refused when added, not at close.
        MessageBox::setNextAnswer(QMessageBox::Ok);
        add(dialog, "/srv/odd\"name");
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Warning);
        QCOMPARE(dialog.directories().size(), 2);
        dialog.close();
        // The file holds the two folders in the order they were added, without the refused one.
        QCOMPARE(nimbra::readRunList(runList("ASP")).value(), std::vector<std::string>({"/srv/web/cgi/", "/srv/web/CGI/"}));
    }

    // Nothing scrolls sideways. The ordinary path fits its item rectangle, and the long one
    // carries its full text as a tooltip.
    void anOrdinaryFolderReadsWholeAndALongOneNeedsNoSidewaysScroll()
    {
        frmExpRun dialog(host(), "EXE");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QString ordinary = QStringLiteral("/home/administrator/.local/share/nimbra/WEBServer/system/nimbrahelp/");
        const QString longer = "/srv/" + QString("very-long-folder-name/").repeated(8);
        add(dialog, ordinary);
        add(dialog, longer);
        // Lets the layout settle before any geometry is read.
        QCoreApplication::processEvents();
        QVERIFY(!dialog.ListRun->horizontalScrollBar()->isVisible());
        const QRect shown = dialog.ListRun->visualItemRect(dialog.ListRun->item(0));
        QVERIFY(dialog.ListRun->fontMetrics().horizontalAdvance(ordinary) <= shown.width());
        QCOMPARE(dialog.ListRun->item(1)->toolTip(), longer);
    }

    void closingATypeWithoutARunListWritesAnEmptyOneWithItsFolders_data()
    {
        QTest::addColumn<bool>("byCloseButton");
        QTest::newRow("closed with 关闭(&C)") << true;
        QTest::newRow("closed with the close box") << false;
    }
    void closingATypeWithoutARunListWritesAnEmptyOneWithItsFolders()
    {
        QFETCH(bool, byCloseButton);
        // Removing the Run folder means no list exists yet for this type.
        std::filesystem::remove_all(fixture().app + "DurevivozAVE/Run");
        frmExpRun dialog(host(), "asp");
        // The type is given in lower case but maps to ASP.run, so the file name takes the type
        // upper-cased.
        QCOMPARE(dialog.RunFilePath(), QString::fromStdString(fixture().app + "DurevivozAVE/Run/ASP.run"));
        dialog.show();
        QCOMPARE(dialog.ListRun->count(), 0);
        QVERIFY(!QFile::exists(dialog.RunFilePath()));
        if (byCloseButton)
            QTest::mouseClick(dialog.CmdClose, Qt::LeftButton);
        else
            dialog.close();
        QVERIFY(!dialog.isVisible());
        QVERIFY(QFile::exists(dialog.RunFilePath()));
        // An empty file, since the list held no folders.
        QCOMPARE(testing_support::readFile(dialog.RunFilePath().toStdString()), std::string());
    }

    void openingReadsTheListAndDeletingAsksFirst()
    {
        const std::string exeList = runList("EXE");
        const std::vector<std::string> firstRun = {fixture().app + "WEBServer/system/nimbrahelp/"};
        std::string error;
        // Seeds the list on disk before the dialog opens, so the dialog's first read finds three
        // folders.
        QVERIFY(nimbra::writeRunList(exeList, {firstRun[0], "/srv/a/", "/srv/b/"}, &error));
        frmExpRun dialog(host(), "EXE");
        dialog.show();
        QCOMPARE(dialog.directories().size(), 3);
        QCOMPARE(dialog.directories()[1], QStringLiteral("/srv/a/"));
        QVERIFY(!dialog.CmdDelete->isEnabled());
        // With no row selected Delete is disabled, so the click reaches nothing and no box is
        // shown.
        QTest::mouseClick(dialog.CmdDelete, Qt::LeftButton);
        QCOMPARE(MessageBox::shownCount(), 0);

        dialog.ListRun->setCurrentRow(1);
        QVERIFY(dialog.CmdDelete->isEnabled());
        MessageBox::setNextAnswer(QMessageBox::Cancel);
        QTest::mouseClick(dialog.CmdDelete, Qt::LeftButton);
        QCOMPARE(MessageBox::lastBox()->title, QStringLiteral("执行目录设置"));
        // The question names the chosen folder on its own line.
        QCOMPARE(MessageBox::lastBox()->text, QStringLiteral("您确定要删除该目录吗?\n/srv/a/"));
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Question);
        // Cancel leaves all three entries.
        QCOMPARE(dialog.directories().size(), 3);
        MessageBox::setNextAnswer(QMessageBox::Ok);
        QTest::mouseClick(dialog.CmdDelete, Qt::LeftButton);
        QCOMPARE(dialog.directories(), QStringList({QString::fromStdString(firstRun[0]), "/srv/b/"}));

        // With nothing selected, Delete asks nothing and removes nothing.
        dialog.ListRun->clearSelection();
        QVERIFY(!dialog.CmdDelete->isEnabled());
        dialog.close();
        // The deletion reaches the file only through close, which writes the remaining two.
        QCOMPARE(nimbra::readRunList(exeList).value(), std::vector<std::string>({firstRun[0], "/srv/b/"}));
    }

    // An empty choice from FolderDialog counts as a cancel and leaves the box alone.
    void browseReplacesTheBoxWithTheChosenFolderUnlessCancelled()
    {
        frmExpRun dialog(host(), "ASP");
        dialog.show();
        dialog.TxtRunPath->setText("/typed");
        FolderDialog::setNextFolder(QString());
        QTest::mouseClick(dialog.CmdBrowse, Qt::LeftButton);
        QCOMPARE(dialog.TxtRunPath->text(), QStringLiteral("/typed"));
        FolderDialog::setNextFolder("/chosen/folder");
        QTest::mouseClick(dialog.CmdBrowse, Qt::LeftButton);
        // A chosen folder replaces the text verbatim, without the trailing slash that Add appends.
        QCOMPARE(dialog.TxtRunPath->text(), QStringLiteral("/chosen/folder"));
        QCOMPARE(dialog.ListRun->count(), 0);  // chosen, not yet added
    }
};

NIMBRA_CONSOLE_TEST_MAIN(RunDirectoryTest)
#include "RunDirectoryTest.moc"
