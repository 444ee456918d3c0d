/*
 * Tests ConsoleHost against a fresh ConsoleFixture for each test function. It observes the host's
 * signals with QSignalSpy and checks the served site with real HTTP requests on the fixture's
 * port. init builds the fixture, host() builds and starts up the host on first use, and cleanup
 * destroys them in the reverse order. The tests cover start and stop, counted status watching,
 * HTTPS beside HTTP, start and HTTPS failures, cross-thread problem reports, an unreadable store,
 * and how shutdown writes settings.
 */
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <thread>

#include "ConsoleFixture.h"
#include "ConsoleHost.h"
#include "Diagnostics.h"
#include "RegistryStore.h"

using nimbra::ServerStatus;
using nimbra::console::ConsoleHost;
using namespace nimbra::testing;

class ConsoleHostTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ConsoleFixture> m_fixture;
    std::unique_ptr<ConsoleHost> m_host;

    // Builds the host lazily, so a test can change stored settings or the store file before the
    // first call. After m_host is reset, the next call builds a new host whose startUp loads the
    // settings again.
    ConsoleHost& host()
    {
        if (!m_host) {
            m_host = std::make_unique<ConsoleHost>(m_fixture->app);
            // The bool result of startUp is ignored here; the test that needs it builds its own
            // host.
            m_host->startUp();
        }
        return *m_host;
    }

private slots:
    void init() { m_fixture = std::make_unique<ConsoleFixture>(); }
    void cleanup()
    {
        // The host was built from the fixture's app path, so it goes first while the fixture's
        // files still exist.
        m_host.reset();
        m_fixture.reset();
    }

    // runningChanged fires once with true at the start and again with false at the stop.
    void startAndStopSayWhetherTheSiteRuns()
    {
        QSignalSpy running(&host(), &ConsoleHost::runningChanged);
        QVERIFY(host().start());
        QCOMPARE(running.count(), 1);
        QCOMPARE(running.at(0).at(0).toBool(), true);
        QVERIFY(httpGet(m_fixture->port, "/").find(m_fixture->startPage) != std::string::npos);
        host().stop();
        QCOMPARE(running.at(1).at(0).toBool(), false);
        QVERIFY(!host().isRunning());
        // An empty answer shows that nothing answers on the port after the stop.
        QVERIFY(httpGet(m_fixture->port, "/").empty());
    }

    // Watchers are counted: each watchStatus(true) adds one and each watchStatus(false) removes
    // one. Polling runs only while the site runs and at least one watcher is left.
    void theStatusIsReadOnlyWhileSomeoneWatchesARunningSite()
    {
        QVERIFY(host().start());
        QVERIFY(!host().isPolling());
        QSignalSpy figures(&host(), &ConsoleHost::statusChanged);
        host().watchStatus(true);
        QVERIFY(host().isPolling());
        QCOMPARE(figures.count(), 1);  // at once, not a tenth of a second later
        host().watchStatus(true);
        host().watchStatus(false);
        QVERIFY(host().isPolling());  // one watcher is left
        // The stop ends polling even though one watcher is still counted.
        host().stop();
        QVERIFY(!host().isPolling());
        // Dropping the last watcher while stopped leaves zero, so the next start does not poll.
        host().watchStatus(false);
        QVERIFY(host().start());
        QVERIFY(!host().isPolling());
    }

    void aRealRequestReachesTheFigures()
    {
        // Watching before the start: polling begins with the start itself.
        host().watchStatus(true);
        QVERIFY(host().start());
        QSignalSpy figures(&host(), &ConsoleHost::statusChanged);
        const std::string answer = httpGet(m_fixture->port, "/");
        QVERIFY(answer.find(m_fixture->startPage) != std::string::npos);
        // QTRY_VERIFY processes events and retries until the last reported lastSendBytes equals
        // the size of the whole answer, headers included.
        QTRY_VERIFY(!figures.isEmpty()
                    && figures.last().at(0).value<ServerStatus>().lastSendBytes == answer.size());
        // Nothing changes while nobody asks: no more signals.
        const qsizetype seen = figures.count();
        // Three polling intervals without requests must bring no statusChanged, so figures are
        // sent only when they change.
        QTest::qWait(3 * ConsoleHost::kStatusIntervalMs);
        QCOMPARE(figures.count(), seen);
        const ServerStatus status = host().status();
        QCOMPARE(status.port, m_fixture->port);
        // The request is finished by now, so no connection is still counted.
        QCOMPARE(status.connectionsInUse, 0);
    }

    void aTakenPortFailsTheStartWithThePortAndTheReason()
    {
        QTcpServer holder;
        // The holder takes the site's port before the start, so the start's bind must fail.
        QVERIFY(holder.listen(QHostAddress::Any, quint16(m_fixture->port)));
        QSignalSpy failed(&host(), &ConsoleHost::startFailed);
        QSignalSpy problems(&host(), &ConsoleHost::problemReported);
        QVERIFY(!host().start());
        QVERIFY(!host().isRunning());
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toInt(), m_fixture->port);
        QVERIFY(failed.at(0).at(1).toString().contains(QString::number(m_fixture->port)));
        // The failure is told by the start alone, not again as a problem.
        QCoreApplication::processEvents();
        for (const QList<QVariant>& problem : problems)
            QVERIFY(!problem.at(1).toString().contains(QString::number(m_fixture->port)));
    }

    void httpsListensBesideTheSiteAndLetsGoOfItsPortAtTheStop()
    {
        const int httpsPort = freePort();
        m_fixture->storeSetting("UseHttps", "1");
        m_fixture->storeSetting("HttpsPort", std::to_string(httpsPort));
        QSignalSpy failed(&host(), &ConsoleHost::httpsFailed);
        // Two rounds check that the stop frees the HTTPS port and that a second start can bind it
        // again.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(host().start());
            QCOMPARE(failed.count(), 0);
            QCOMPARE(int(host().status().httpsPort), httpsPort);
            // A throwaway server that fails to listen shows the HTTPS port is held.
            QVERIFY(!QTcpServer().listen(QHostAddress::Any, quint16(httpsPort)));
            host().stop();
            QCOMPARE(int(host().status().httpsPort), 0);
            QTcpServer after;
            QVERIFY2(after.listen(QHostAddress::Any, quint16(httpsPort)), "the stop closes the HTTPS port");
        }
    }

    void httpsThatCannotStartIsToldOnceAndTheSiteServesOn_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("port taken") << "port";
        QTest::newRow("broken certificate") << "certificate";
    }

    void httpsThatCannotStartIsToldOnceAndTheSiteServesOn()
    {
        QFETCH(QString, cause);
        const int httpsPort = freePort();
        m_fixture->storeSetting("UseHttps", "1");
        m_fixture->storeSetting("HttpsPort", std::to_string(httpsPort));
        QTcpServer holder;
        const std::string certificate = m_fixture->env.path("site.pem");
        // "port" holds the HTTPS port. "certificate" stores a file that is not PEM as both the
        // certificate and the key.
        if (cause == "port") {
            QVERIFY(holder.listen(QHostAddress::Any, quint16(httpsPort)));
        } else {
            testing_support::writeFile(certificate, "not a certificate\n");
            m_fixture->storeSetting("HttpsCert", certificate);
            m_fixture->storeSetting("HttpsKey", certificate);
        }
        QSignalSpy failed(&host(), &ConsoleHost::httpsFailed);
        QSignalSpy problems(&host(), &ConsoleHost::problemReported);
        QVERIFY(host().start());
        QVERIFY(host().isRunning());
        // A zero httpsPort means HTTPS is not listening while the HTTP site runs.
        QCOMPARE(host().status().httpsPort, uint16_t(0));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toInt(), httpsPort);
        const QString text = failed.at(0).at(1).toString();
        // Both causes must say that the site still serves over HTTP, and the port cause must also
        // name the port.
        QVERIFY2(text.contains(QStringLiteral("网站仍以 HTTP 服务")), qPrintable(text));
        if (cause == "port") {
            QVERIFY2(text.contains(QString::number(httpsPort)) && text.contains(QStringLiteral("已被另一个程序")),
                     qPrintable(text));
        } else {
            QVERIFY2(text.contains(QString::fromStdString(certificate)), qPrintable(text));
        }
        // Plain HTTP still answers 200 despite the HTTPS failure.
        QVERIFY(httpGet(m_fixture->port, "/").starts_with("HTTP/1.1 200"));
        // Told by the box alone, not again as a problem.
        QCoreApplication::processEvents();
        for (const QList<QVariant>& problem : problems)
            QVERIFY2(!problem.at(1).toString().contains("HTTPS"), qPrintable(problem.at(1).toString()));
    }

    void whatTheDesktopsProgramsLeaveIsReapedAsSoonAsItEnds()
    {
        // A served site makes the console the subreaper of what it starts:
        // a program started detached (as the browser is, through xdg-open)
        // comes to it when its first parent ends.
        QVERIFY(host().start());
        qint64 pid = 0;
        // startDetached gives the pid. Its /proc entry stays as a zombie until some parent reaps
        // it, so its removal shows the console reaped it.
        QVERIFY(QProcess::startDetached("/bin/sh", {"-c", "exec sleep 0.2"}, {}, &pid));
        const QString entry = QString("/proc/%1").arg(pid);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(entry), 10000);
    }

    void problemsFromAnyThreadArriveOnTheHostsThread()
    {
        QThread* receivedOn = nullptr;
        QString received;
        // Connected with this as context, so a signal emitted on another thread is queued to the
        // test's thread.
        connect(&host(), &ConsoleHost::problemReported, this, [&](const QString& origin, const QString& text, bool) {
            receivedOn = QThread::currentThread();
            received = origin + "|" + text;
        });
        std::thread reporter([] { platform::report("nimbra", "the diary file /x/Diary.log cannot be written"); });
        reporter.join();
        // QTRY_COMPARE runs the event loop, which delivers the queued call.
        QTRY_COMPARE(received, QStringLiteral("nimbra|the diary file /x/Diary.log cannot be written"));
        QCOMPARE(receivedOn, QThread::currentThread());
    }

    void aStoreThatCannotBeReadStopsTheStartWithItsNameAndStaysAsItWas()
    {
        const std::string store = Apiloft::RegistryStore::defaultPath();
        // 8192 bytes of 'x' that the store cannot parse.
        const std::string garbage(8192, 'x');
        testing_support::writeFile(store, garbage);
        // A separate host, not host(), so the failing startUp result can be checked with its error
        // text.
        ConsoleHost unread(m_fixture->app);
        QString error;
        QVERIFY(!unread.startUp(&error));
        QVERIFY2(error.contains(QString::fromStdString(store)), qPrintable(error));
        // The failed load leaves the file byte for byte as it was.
        QCOMPARE(testing_support::readFile(store), garbage);
    }

    void theExitWritesTheSettingsBackOnlyWhenTheyChanged()
    {
        // The first exit stores the default password's hash; from the next
        // start on, nothing waits to be written.
        QString error;
        QVERIFY2(host().shutDown(&error), qPrintable(error));
        // Resetting and calling host() again runs a second startUp over what the first exit wrote.
        m_host.reset();
        host();
        // Someone edits the store meanwhile: an unchanged console keeps it.
        m_fixture->storeSetting("ServerName", "Edited Meanwhile");
        QVERIFY2(host().shutDown(&error), qPrintable(error));
        QCOMPARE(m_fixture->storedSetting("ServerName"), std::string("Edited Meanwhile"));

        // Every start loads the settings afresh; an edit comes after it.
        QVERIFY(host().start());
        // Changes one pending setting after the start, since the start reloads the settings and
        // would otherwise discard an earlier edit.
        nimbra::PendingSettings pending = host().state().pending();
        pending.MaxConnect = 12;
        host().state().setPending(pending);
        QVERIFY2(host().shutDown(&error), qPrintable(error));
        // shutDown also stops the running site.
        QVERIFY(!host().isRunning());
        QCOMPARE(m_fixture->storedSetting("MaxConnect"), std::string("12"));
    }
};

// Expands to the test program's main for this class.
NIMBRA_CONSOLE_TEST_MAIN(ConsoleHostTest)
#include "ConsoleHostTest.moc"
