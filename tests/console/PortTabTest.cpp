/*
 * Drives the port-scan tab inside a real dialog, over a console host that is started or stopped,
 * and checks what a user sees. While a scan runs the button caption and progress label change,
 * busy ports are listed in order with a status and a description, stopping asks first, and closing
 * the dialog or destroying the tab stops every probe thread. Probes run on worker threads, so each
 * test clicks CmdScan and then waits, either on the scanEnded signal or by polling the scanner's
 * probedCount. expectStoppedAfterContiguousProbes holds the rule that every way of stopping must
 * keep.
 */
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtTest>

#include <cerrno>

#include "ConsoleFixture.h"
#include "ConsoleHost.h"
#include "Diagnostics.h"
#include "MessageBox.h"
#include "PortListModel.h"
#include "PortTab.h"
#include "SetupTabs.h"

using nimbra::console::BusyPort;
using nimbra::console::ConsoleHost;
using nimbra::console::MessageBox;
using nimbra::console::PortListModel;
using nimbra::console::PortScanner;
using nimbra::console::PortTab;
using namespace nimbra::testing;

namespace {

// Two minutes bounds every wait on a scan or a probe count. A full scan up to kLastPort has to
// finish inside it, and a scan that hangs fails the test instead of stalling the run.
constexpr int kScanPatienceMs = 120000;

// The tab inside a dialog, as the settings dialog holds it; with a second
// page in front of it when the port tab is not the one showing.
struct SettingsDialog {
    // makePortTab builds the tab with no parent, and addTab reparents it into the QTabWidget, so
    // destroying dialog deletes the tab as well. Index 0 is a blank page and index 1 is the port
    // page.
    explicit SettingsDialog(ConsoleHost& host, bool portTabShowing = true)
    {
        tabs = new QTabWidget(&dialog);
        tab = static_cast<PortTab*>(nimbra::console::makePortTab(host, nullptr));
        tabs->addTab(new QWidget, QStringLiteral("常规"));
        tabs->addTab(tab, QStringLiteral("端口"));
        tabs->setCurrentIndex(portTabShowing ? 1 : 0);
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(tabs);
        dialog.resize(540, 460);
        // Shown, so the tab gets real geometry and its column widths are laid out as on screen.
        dialog.show();
    }
    // Owns everything: tabs and tab point into it without owning anything, and they dangle once
    // the dialog is gone.
    QDialog dialog;
    QTabWidget* tabs = nullptr;
    PortTab* tab = nullptr;
};

// On Linux each thread of the process has one directory under /proc/self/task, so the entry count
// is the live thread count. It is used to watch the probe workers appear and disappear.
int threadCount() { return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// Searches by port number instead of by row, because where a port lands depends on which other
// ports are busy. An empty result means the port has no row in the current list.
QString statusOf(PortListModel& model, int port)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.row(row).port == port)
            return model.data(model.index(row, PortListModel::StatusColumn)).toString();
    }
    return {};
}

// Same lookup as statusOf, but reads the description column.
QString descriptionOf(PortListModel& model, int port)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.row(row).port == port)
            return model.data(model.index(row, PortListModel::DescriptionColumn)).toString();
    }
    return {};
}

}  // namespace

class PortTabTest : public HostedConsoleTest {
    Q_OBJECT

private:
    // The spy is attached before the click so that a scan which ends quickly is still caught. The
    // result is true only if scanEnded arrives in time and its argument is true, which is what a
    // scan that reached the last port sends.
    static bool scanToEnd(PortTab& tab)
    {
        QSignalSpy ended(&tab, &PortTab::scanEnded);
        QTest::mouseClick(tab.CmdScan, Qt::LeftButton);
        return ended.wait(kScanPatienceMs) && ended.first().first().toBool();
    }
    // Polls rather than waiting on a signal, because probedCount grows from worker threads. QTRY
    // keeps the event loop turning meanwhile, so the tab can take in their results.
    static void waitForProbes(PortTab& tab, uint32_t count)
    {
        QTRY_VERIFY_WITH_TIMEOUT(tab.scanner().probedCount() >= count, kScanPatienceMs);
    }
    // No probe is in flight and none will start: the probed ports are
    // exactly 1..count.
    static void expectStoppedAfterContiguousProbes(PortTab& tab)
    {
        QVERIFY(!tab.isScanning());
        const uint32_t probed = tab.scanner().probedCount();
        QCOMPARE(tab.scanner().frontier(), probed + 1);
        // Stopping has to land before the last port. Otherwise the scan simply finished, and the
        // stop path was never exercised.
        QVERIFY(probed < PortScanner::kLastPort);
        QCOMPARE(tab.CmdScan->text(), QStringLiteral("开始扫描"));
        QCOMPARE(tab.LabProgress->text(), QString());
    }

private slots:
    // Busy ports come from three fixed listeners, one more found by walking down from 29999, and,
    // once the host starts, the server's own port.
    void aScanListsBusyPortsWithTheSystemsReasonAndTheirDescription()
    {
        // Held as another program would hold them (one may be taken already,
        // which makes it busy all the same).
        QTcpServer backOrifice, netSpy, proxy, laterFreed;
        backOrifice.listen(QHostAddress::Any, 31338);
        netSpy.listen(QHostAddress::Any, 31339);
        proxy.listen(QHostAddress::Any, 8080);
        // Below the range outgoing connections take their ports from, so no
        // other program's connection takes it between the two scans.
        for (int port = 29999; port > 20000 && !laterFreed.isListening(); --port)
            laterFreed.listen(QHostAddress::Any, port);
        // The loop stops at the first free port from 29999 downward, staying above 20000. If this
        // check fails, none in that range could be taken.
        QVERIFY(laterFreed.isListening());
        const int freedPort = laterFreed.serverPort();
        QVERIFY(host().start());
        SettingsDialog settings(host());
        PortTab& tab = *settings.tab;
        QCOMPARE(tab.CmdScan->text(), QStringLiteral("开始扫描"));
        QCOMPARE(tab.LabProgress->text(), QString());

        QSignalSpy ended(&tab, &PortTab::scanEnded);
        QTest::mouseClick(tab.CmdScan, Qt::LeftButton);
        QCOMPARE(tab.CmdScan->text(), QStringLiteral("停止扫描"));
        QVERIFY(tab.LabProgress->text().startsWith(QStringLiteral("正在扫描端口： ")));
        // Waits for the label to move past port 1, which shows it updates during the scan and not
        // only when the scan starts.
        QTRY_VERIFY_WITH_TIMEOUT(tab.LabProgress->text() != QStringLiteral("正在扫描端口： 1"), kScanPatienceMs);
        QVERIFY(ended.wait(kScanPatienceMs));
        QCOMPARE(ended.first().first().toBool(), true);
        QCOMPARE(tab.CmdScan->text(), QStringLiteral("开始扫描"));
        QCOMPARE(tab.LabProgress->text(), QString());
        // A scan that ends by itself has probed every port up to kLastPort.
        QCOMPARE(tab.scanner().probedCount(), uint32_t(PortScanner::kLastPort));

        PortListModel& rows = tab.model();
        const QString inUse = QStringLiteral("已被占用");
        QCOMPARE(statusOf(rows, 31338), inUse);
        QCOMPARE(descriptionOf(rows, 31338), QStringLiteral("特洛伊木马 Back Orifice 2000 可能使用的端口"));
        QCOMPARE(descriptionOf(rows, 31339), QStringLiteral("后门程序 NetSpy[DK] 默认使用的端口"));
        QCOMPARE(descriptionOf(rows, 8080), QStringLiteral("未知"));
        // Busy because host().start() has the server listening there.
        QCOMPARE(statusOf(rows, fixture().port), inUse);  // the server's own port
        QCOMPARE(statusOf(rows, freedPort), inUse);
        // Each port must be strictly greater than the one before, so the rows are sorted and no
        // port appears twice.
        for (int row = 1; row < rows.rowCount(); ++row)
            QVERIFY(rows.row(row - 1).port < rows.row(row).port);
        QCOMPARE(rows.headerData(0, Qt::Horizontal).toString(), QStringLiteral("端口号"));
        QCOMPARE(rows.headerData(1, Qt::Horizontal).toString(), QStringLiteral("状态"));
        QCOMPARE(rows.headerData(2, Qt::Horizontal).toString(), QStringLiteral("默认说明"));
        // Column 0 holds the bare port number as decimal text.
        QCOMPARE(rows.data(rows.index(0, 0)).toString(), QString::number(rows.row(0).port));

        // A new scan starts from an empty list: what was freed is gone.
        laterFreed.close();
        // The second scan runs with the listener closed and the host stopped. The freed port must
        // then have no row, while the listeners still open keep their descriptions.
        host().stop();
        QVERIFY(scanToEnd(tab));
        QVERIFY(statusOf(rows, freedPort).isEmpty());
        QCOMPARE(descriptionOf(rows, 31338), QStringLiteral("特洛伊木马 Back Orifice 2000 可能使用的端口"));
    }

    // Cancel in the question box must leave the scan paused and then resume it from the next port;
    // Ok must end it.
    void stopAsksFirstCancelGoesOnFromTheNextPortAndOkEndsTheScan()
    {
        SettingsDialog settings(host());
        PortTab& tab = *settings.tab;
        QTest::mouseClick(tab.CmdScan, Qt::LeftButton);
        // After 200 probes the scan is well under way before the stop is asked for.
        waitForProbes(tab, 200);

        // The real question: the scan waits while it is open.
        uint32_t probedWhileAsked = 0;
        bool boxSeen = false;
        // Queued with zero delay, so it runs inside the modal box's event loop while the click
        // below is blocked in it. A failed QVERIFY here only returns from the lambda, which is why
        // boxSeen is checked again afterwards.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            boxSeen = true;
            QCOMPARE(box->windowTitle(), QStringLiteral("端口扫描"));
            QCOMPARE(box->text(), QStringLiteral("您确定要停止扫描端口吗？"));
            QCOMPARE(box->icon(), QMessageBox::Question);
            QVERIFY(tab.scanner().isPaused());
            // Recorded while paused, so the later wait can prove that probing continued after
            // Cancel.
            probedWhileAsked = tab.scanner().probedCount();
            QCOMPARE(tab.scanner().frontier(), probedWhileAsked + 1);
            box->button(QMessageBox::Cancel)->click();
        });
        QTest::mouseClick(tab.CmdScan, Qt::LeftButton);
        QVERIFY(boxSeen);
        QVERIFY(tab.isScanning());
        QCOMPARE(tab.CmdScan->text(), QStringLiteral("停止扫描"));
        // Reaching 200 probes beyond the paused count shows the scan went on after Cancel rather
        // than starting over.
        waitForProbes(tab, probedWhileAsked + 200);

        // The second stop takes a scripted answer instead of a live box. A shown count of 2 covers
        // both questions, the live one included.
        MessageBox::setNextAnswer(QMessageBox::Ok);
        QTest::mouseClick(tab.CmdScan, Qt::LeftButton);
        expectStoppedAfterContiguousProbes(tab);
        QCOMPARE(MessageBox::shownCount(), 2);
    }

    void closingTheDialogDuringAScanProbesNoFurtherPort_data()
    {
        QTest::addColumn<bool>("portTabShowing");
        QTest::newRow("closed while the port tab shows") << true;
        QTest::newRow("closed while another tab shows") << false;
    }
    // Switching tabs must not stop a scan, but closing the dialog must, whichever page is in front
    // at that moment.
    void closingTheDialogDuringAScanProbesNoFurtherPort()
    {
        QFETCH(bool, portTabShowing);
        SettingsDialog settings(host());
        PortTab& tab = *settings.tab;
        // The port page is made current for the click on CmdScan. The page in front is then set by
        // the data row.
        settings.tabs->setCurrentIndex(1);
        QTest::mouseClick(tab.CmdScan, Qt::LeftButton);
        settings.tabs->setCurrentIndex(portTabShowing ? 1 : 0);
        waitForProbes(tab, 200);
        QVERIFY2(tab.isScanning(), "switching tabs lets the scan run");
        settings.dialog.close();
        expectStoppedAfterContiguousProbes(tab);
    }

    void aTabDestroyedDuringAScanEndsIt()
    {
        auto settings = std::make_unique<SettingsDialog>(host());
        const int threadsBefore = threadCount();
        QTest::mouseClick(settings->tab->CmdScan, Qt::LeftButton);
        waitForProbes(*settings->tab, 200);
        // Each scan adds exactly kProbeThreads worker threads. The comparison assumes no other
        // thread of the process starts or ends during the wait.
        QCOMPARE(threadCount(), threadsBefore + PortScanner::kProbeThreads);
        // Destroys the dialog, and with it the tab, while the scan is still running.
        settings.reset();
        // Joined; the kernel forgets a thread a moment after it has ended.
        QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, 500);
    }

    // The columns get 15%, 35% and 45% of the list's width, each truncated to int, so at 600 px
    // they are 90, 210 and 270. QTRY waits for the resize to be laid out before the first check.
    void theColumnsTakeTheirShareOfTheListsWidth()
    {
        SettingsDialog settings(host());
        QTreeView* list = settings.tab->ListPort;
        for (const QSize size : {QSize(540, 460), QSize(800, 600)}) {
            settings.dialog.resize(size);
            QTRY_COMPARE(list->columnWidth(0), int(list->width() * 0.15));
            QCOMPARE(list->columnWidth(1), int(list->width() * 0.35));
            QCOMPARE(list->columnWidth(2), int(list->width() * 0.45));
        }
    }
};

// Test entry point for this class, through the fixture's macro. The .moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
NIMBRA_CONSOLE_TEST_MAIN(PortTabTest)
#include "PortTabTest.moc"
