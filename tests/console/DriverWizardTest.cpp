/*
 * Tests the driver registration wizard frmWizard against a host from HostedConsoleTest, which also
 * provides the fixture. The tests check the wizard's texts, its accessible names, and Next and
 * Back between pages 0 and the summary page 6. They also check the question asked before leaving,
 * which is answered through MessageBox's scripted next answer. Finishing writes the registry keys,
 * adds the row in ExtensionTab, and lets the server run the driver for a request. A type the host
 * refuses is reported and leaves the wizard on the summary.
 */
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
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
#include "frmExpRun.h"
#include "frmWizard.h"

using nimbra::ExpRecord;
using nimbra::console::ConsoleHost;
using nimbra::console::ExtensionTab;
using nimbra::console::frmExpRun;
using nimbra::console::frmWizard;
using nimbra::console::MessageBox;
using namespace nimbra::testing;

namespace {

// A driver as the server runs one: it reads the four fields of its one
// argument, writes its answer to the output file the information text
// names, and signals with the close marker.
constexpr const char* kDriverScript = R"(#!/bin/sh
IFS=, read info close ini marker <<FIELDS
$1
FIELDS
answer=$(sed -n 's/^Output File = \(.*\)\r$/\1/p' "$ini")
printf 'the registered driver ran' > "$answer"
: > "$marker"
)";

// setText emits textChanged but not textEdited, so a field is filled without key events.
void type(QLineEdit* field, const QString& text)
{
    field->setText(text);
}

}  // namespace

class DriverWizardTest : public HostedConsoleTest {
    Q_OBJECT

private:
    // Reads a string value under kHostRoot at kDriverBaseKey plus key. An empty key reads the base
    // key, where ExpCount and Exp1… live, and ".DRV\\" reads the DRV driver's own key. A missing
    // value comes back as an empty string.
    std::string stored(const std::string& key, const std::string& name)
    {
        return host().state().RegObj.GetString(nimbra::kHostRoot, std::string(nimbra::kDriverBaseKey) + key, name);
    }
    // Fills all seven text boxes from the record's fields.
    static void fill(frmWizard& wizard, const ExpRecord& record)
    {
        type(wizard.TxtTitle, QString::fromStdString(record.Title));
        type(wizard.TxtType, QString::fromStdString(record.ExpType));
        type(wizard.TxtRun, QString::fromStdString(record.Command));
        type(wizard.TxtRunPar, QString::fromStdString(record.Parameter));
        type(wizard.TxtSetup, QString::fromStdString(record.Setup));
        type(wizard.TxtCompany, QString::fromStdString(record.Company));
        type(wizard.TxtVersion, QString::fromStdString(record.Version));
    }
    // Only moves forward, so page must not be behind the current one. The panel of the target page
    // must then be the one shown.
    static void nextTo(frmWizard& wizard, int page)
    {
        while (wizard.WizardPage < page)
            QTest::mouseClick(wizard.CmdNext, Qt::LeftButton);
        QCOMPARE(wizard.WizardPage, page);
        QVERIFY(wizard.PicBack[page]->isVisible());
    }
    // The fields follow ExpRecord's member order: title, command, parameter, setup, type, company,
    // version, as the summary lines confirm.
    static ExpRecord sample()
    {
        return ExpRecord{"示例驱动程序", "/opt/sample/run", "-x", "/opt/sample/setup", "SMP", "Sample 公司", "2.5", 1};
    }

private slots:
    void theSummaryListsTheSevenFieldsTitleFirst()
    {
        frmWizard wizard(host());
        wizard.show();
        QCOMPARE(wizard.windowTitle(), QStringLiteral("扩展 Web 服务驱动程序注册向导"));
        QCOMPARE(wizard.LabWelcome->text(), QStringLiteral("欢迎使用扩展 Web 服务驱动程序注册向导！"));
        QCOMPARE(wizard.LabTitle->text(),
                 QStringLiteral("本向导将会为您轻松注册您的驱动程序，如果现在不想注册，请单击“取消”。"));
        QCOMPARE(wizard.WizardPage, 0);
        QVERIFY(!wizard.CmdBack->isVisible());
        QCOMPARE(wizard.CmdNext->text(), QStringLiteral("下一步(&N)>>"));
        QCOMPARE(wizard.CmdCancel->text(), QStringLiteral("取消(&C)"));
        // Each of pages 0 to 5 carries the label that tells the user to press Next when done.
        for (int page = 0; page <= 5; ++page) {
            bool endsWithNext = false;
            for (QLabel* label : wizard.PicBack[page]->findChildren<QLabel*>())
                endsWithNext |= label->text() == QStringLiteral("输入完毕后，请单击“下一步”。");
            QVERIFY2(endsWithNext, qPrintable(QString::number(page)));
        }

        fill(wizard, sample());
        nextTo(wizard, 6);
        QVERIFY(wizard.CmdBack->isVisible());
        QCOMPARE(wizard.CmdBack->text(), QStringLiteral("上一步(&P)>>"));
        QCOMPARE(wizard.CmdNext->text(), QStringLiteral("完成(&O)"));
        const QStringList lines = wizard.LabInfo->accessibleName().split('\n');
        // Seven lines, each ending in '\n', split into eight parts; the last part is empty.
        QCOMPARE(lines.size(), 8);  // seven lines, each ended
        QCOMPARE(lines[0], QStringLiteral("标题说明            ：示例驱动程序"));
        QCOMPARE(lines[1], QStringLiteral("扩展名或类型        ：SMP"));
        QCOMPARE(lines[2], QStringLiteral("执行文件            ：/opt/sample/run"));
        QCOMPARE(lines[3], QStringLiteral("执行参数            ：-x"));
        QCOMPARE(lines[4], QStringLiteral("驱动程序设置执行文件：/opt/sample/setup"));
        QCOMPARE(lines[5], QStringLiteral("驱动程序供应商      ：Sample 公司"));
        QCOMPARE(lines[6], QStringLiteral("版本号              ：2.5"));
        // Shown in the windows' own face, a path breakable only between folders.
        QCOMPARE(wizard.LabInfo->font().family(), wizard.font().family());
        // A zero-width space follows each slash in the rich text, so a long path can wrap only
        // after a folder.
        QVERIFY(wizard.LabInfo->text().contains(QStringLiteral("/&#8203;opt/&#8203;sample/&#8203;run")));
        QCOMPARE(wizard.record(), sample());
        // Reaching the summary registers nothing.
        QVERIFY(!wizard.takeRegistered());
    }

    void aScreenReaderFindsEveryTextBoxByItsPrompt()
    {
        frmWizard wizard(host());
        // The wizard is never shown: accessible names come from the widgets alone.
        const std::array<std::pair<QLineEdit*, QString>, 7> boxes = {{
            {wizard.TxtTitle, QStringLiteral("请输入该驱动程序的标题说明：")},
            {wizard.TxtType, QStringLiteral("该驱动程序的用户程序的扩展名：(只能输入一个扩展名)")},
            {wizard.TxtRun, QStringLiteral("驱动程序主执行解释库文件：")},
            {wizard.TxtRunPar, QStringLiteral("该驱动程序的解释执行库的运行参数：")},
            {wizard.TxtSetup, QStringLiteral("该驱动程序的设置执行文件及参数：")},
            {wizard.TxtCompany, QStringLiteral("软件供应商")},
            {wizard.TxtVersion, QStringLiteral("版本号")},
        }};
        for (const auto& [box, name] : boxes)
            QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name), name);
    }

    void backFromTheSummaryTurnsFinishIntoNextAndStopsAtTheFirstPage()
    {
        frmWizard wizard(host());
        wizard.show();
        nextTo(wizard, 6);
        QTest::mouseClick(wizard.CmdBack, Qt::LeftButton);
        QCOMPARE(wizard.WizardPage, 5);
        QCOMPARE(wizard.CmdNext->text(), QStringLiteral("下一步(&N)>>"));
        while (wizard.WizardPage > 0)
            QTest::mouseClick(wizard.CmdBack, Qt::LeftButton);
        QVERIFY(wizard.PicBack[0]->isVisible());
        // Back is disabled on the first page, so the click that follows leaves the page at 0.
        QVERIFY(!wizard.CmdBack->isEnabled());
        QTest::mouseClick(wizard.CmdBack, Qt::LeftButton);
        QCOMPARE(wizard.WizardPage, 0);
        QVERIFY(wizard.PicBack[0]->isVisible());
        QTest::mouseClick(wizard.CmdNext, Qt::LeftButton);
        QCOMPARE(wizard.WizardPage, 1);
        QVERIFY(wizard.CmdBack->isEnabled());
    }

    void leavingBeforeFinishAsksFirst_data()
    {
        QTest::addColumn<bool>("byCloseBox");
        QTest::addColumn<int>("answer");
        QTest::newRow("Cancel, then Cancel to the question: the wizard stays") << false << int(QMessageBox::Cancel);
        QTest::newRow("Cancel, then OK: the wizard closes") << false << int(QMessageBox::Ok);
        QTest::newRow("the close box, then Cancel: the wizard stays") << true << int(QMessageBox::Cancel);
        QTest::newRow("the close box, then OK: the wizard closes") << true << int(QMessageBox::Ok);
    }
    void leavingBeforeFinishAsksFirst()
    {
        QFETCH(bool, byCloseBox);
        QFETCH(int, answer);
        frmWizard wizard(host());
        wizard.show();
        fill(wizard, sample());
        nextTo(wizard, 6);
        // MessageBox answers its next box with this button instead of waiting for a user.
        MessageBox::setNextAnswer(QMessageBox::StandardButton(answer));
        if (byCloseBox)
            wizard.close();
        else
            QTest::mouseClick(wizard.CmdCancel, Qt::LeftButton);
        QCOMPARE(MessageBox::lastBox()->title, QStringLiteral("注册向导"));
        QCOMPARE(MessageBox::lastBox()->text, QStringLiteral("您的驱动程序尚未注册完成，确认要退出吗？"));
        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Question);
        // Only OK lets the wizard close; Cancel keeps it on screen.
        QCOMPARE(wizard.isVisible(), answer != QMessageBox::Ok);
        // No ExpCount value exists, so leaving wrote nothing to the registry.
        QCOMPARE(stored("", "ExpCount"), std::string());
        QVERIFY(!wizard.takeRegistered());
    }

    void finishingRegistersTheDriverAddsItsRowAndTheServerRunsIt()
    {
        // The path has a space in it. The script splits its single argument on commas into four
        // fields, reads the Output File line (ending in \r) from the third field's file, writes
        // its text there, and creates the file named by the fourth field.
        const std::string driver = fixture().env.path("drivers/sample driver");
        testing_support::writeFile(driver, kDriverScript);
        ::chmod(driver.c_str(), 0755);
        testing_support::writeFile(fixture().site + "/page.drv", "the file itself");
        ExpRecord record = sample();
        record.ExpType = "DRV";
        record.Command = driver;
        // With no parameter, the server passes only the four fields as the one argument the script
        // reads.
        record.Parameter.clear();  // the four fields alone on the command line
        record.Setup.clear();

        // Behind the built-in driver, as after a first run.
        QVERIFY(nimbra::RegisterExtension(host().state(), ExpRecord{"CGI driver", "/opt/cgi", "", "", "EXE", "", "", 1}));
        ExtensionTab tab(host());
        QCOMPARE(tab.model().rowCount(), 1);
        bool finished = false;
        // The register button opens the wizard modally, so the checks run inside the callback
        // while it is shown; finished shows that it ran.
        whenModalShows<frmWizard>(this, [&](frmWizard& wizard) {
            fill(wizard, record);
            nextTo(wizard, 6);
            QTest::mouseClick(wizard.CmdNext, Qt::LeftButton);
            finished = true;
            QVERIFY(wizard.PicBack[frmWizard::kResultPage]->isVisible());
            QVERIFY(!wizard.LabTitle->isVisible());
            QCOMPARE(wizard.LabReging->text(), QStringLiteral("恭喜您，您的扩展 Web 服务驱动程序已经成功注册。"));
            QCOMPARE(wizard.CmdNext->text(), QStringLiteral("关闭(&C)"));
            QVERIFY(wizard.CmdNext->isEnabled());
            QVERIFY(!wizard.CmdBack->isVisible());
            QVERIFY(!wizard.CmdCancel->isVisible());
            QTest::mouseClick(wizard.CmdNext, Qt::LeftButton);  // closes without a question
        });
        QTest::mouseClick(tab.CmdRegister, Qt::LeftButton);
        QVERIFY(finished);
        // Neither finishing nor closing from the result page asked anything.
        QCOMPARE(MessageBox::shownCount(), 0);

        QCOMPARE(tab.model().rowCount(), 2);
        QCOMPARE(tab.model().index(1, 0).data().toString(), QStringLiteral("DRV"));
        QCOMPARE(tab.model().index(1, 1).data().toString(), QStringLiteral("示例驱动程序"));
        // A newly registered driver's row is checked, and its State is stored as "1".
        QCOMPARE(tab.model().index(1, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
        QCOMPARE(stored("", "ExpCount"), std::string("2"));
        QCOMPARE(stored("", "Exp1"), std::string("EXE"));
        QCOMPARE(stored("", "Exp2"), std::string("DRV"));
        // The whole record reads back from the registry equal to what was typed.
        QCOMPARE(nimbra::ReadExtension(host().state().RegObj, "DRV"), record);
        QCOMPARE(stored(".DRV\\", "State"), std::string("1"));

        // Allowed to run in the site's folder, then asked for through the site.
        frmExpRun directories(host(), "DRV");
        directories.show();
        type(directories.TxtRunPath, QString::fromStdString(fixture().site));
        QTest::mouseClick(directories.CmdAdd, Qt::LeftButton);
        directories.close();
        QVERIFY(host().start());
        // The answer holds the driver's text, not the file's own contents, so the server ran the
        // registered driver.
        const std::string answer = httpGet(fixture().port, "/page.drv");
        QVERIFY2(answer.find("the registered driver ran") != std::string::npos, answer.c_str());
    }

    void aRecordTheHostRefusesIsShownAndNotRegistered_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("no type") << QString();
        // Rows for an empty type and a type containing a slash, both refused.
        QTest::newRow("a type with a slash") << QStringLiteral("a/b");
    }
    void aRecordTheHostRefusesIsShownAndNotRegistered()
    {
        QFETCH(QString, typed);
        frmWizard wizard(host());
        wizard.show();
        ExpRecord record = sample();
        record.ExpType = typed.toStdString();
        fill(wizard, record);
        nextTo(wizard, 6);
        MessageBox::setNextAnswer(QMessageBox::Ok);
        QTest::mouseClick(wizard.CmdNext, Qt::LeftButton);

        QCOMPARE(MessageBox::lastBox()->icon, QMessageBox::Warning);
        // The text is invalidExpType's reason followed by a fixed suffix saying the driver was not
        // registered.
        QCOMPARE(MessageBox::lastBox()->text,
                 QString::fromStdString(*nimbra::invalidExpType(record.ExpType) + "，驱动程序没有注册"));
        QVERIFY(wizard.isVisible());
        // A refusal leaves the wizard on the summary page with all three buttons enabled, instead
        // of moving on to the result page.
        QVERIFY(wizard.PicBack[frmWizard::kSummaryPage]->isVisible());
        QVERIFY(wizard.LabTitle->isVisible());
        QCOMPARE(wizard.CmdNext->text(), QStringLiteral("完成(&O)"));
        QVERIFY(wizard.CmdNext->isEnabled() && wizard.CmdBack->isEnabled() && wizard.CmdCancel->isEnabled());
        QVERIFY(!wizard.LabReging->text().contains(QStringLiteral("成功")));
        QVERIFY(!wizard.takeRegistered());
        QCOMPARE(stored("", "ExpCount"), std::string());
        // Back leads to the type; mended, it registers.
        while (wizard.WizardPage > 1)
            QTest::mouseClick(wizard.CmdBack, Qt::LeftButton);
        // Page 1 holds the type box; after the mended type, the wizard's first registration in
        // this test becomes Exp1.
        type(wizard.TxtType, "SMP");
        nextTo(wizard, 6);
        QTest::mouseClick(wizard.CmdNext, Qt::LeftButton);
        QVERIFY(wizard.takeRegistered());
        QCOMPARE(stored("", "Exp1"), std::string("SMP"));
    }
};

NIMBRA_CONSOLE_TEST_MAIN(DriverWizardTest)
#include "DriverWizardTest.moc"
