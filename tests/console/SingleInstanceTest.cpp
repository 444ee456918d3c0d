/*
 * Checks that a SingleInstance claim on a program folder allows one console per folder. In the
 * first two tests the claim is held by this test or by a started built program. A second start
 * asks the holder to show itself and then exits with code 0. A lock file left behind by a killed
 * process can be claimed again, and a different folder gets its own lock path. Each test builds a
 * fresh ConsoleFixture in init and drops it in cleanup.
 */
#include <signal.h>

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include "ConsoleFixture.h"
#include "SingleInstance.h"

using nimbra::console::SingleInstance;
using namespace nimbra::testing;

// Real programs: the built nimbra, started with a display variable set and
// Qt's offscreen platform, against a console held by this test or by
// another real nimbra.
class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    // Recreated for every test, so each test has its own program folder and port.
    std::unique_ptr<ConsoleFixture> m_fixture;

    // Any non-empty answer to a GET of "/" counts as a running site, and an empty string counts as
    // none.
    static bool serves(int port) { return !httpGet(port, "/").empty(); }

private slots:
    void init() { m_fixture = std::make_unique<ConsoleFixture>(); }
    void cleanup() { m_fixture.reset(); }

    // This process holds the claim here, so the second program must hand off to it: exactly one
    // showRequested signal is expected.
    void aSecondStartShowsTheRunningConsoleAndExits()
    {
        SingleInstance first(QString::fromStdString(m_fixture->app));
        QVERIFY(first.claim());
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        auto second = startBuiltProgram({});
        // Our event loop must run to answer, so wait by polling its state.
        QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, 30000);
        // A normal exit with code 0 means the hand-off counts as success, not as a failed start.
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(shown.count(), 1);
    }

    // The first program is started with "Hide" and keeps serving after the second start exits. A
    // claim from this process also fails, which shows the lock still belongs to the first program.
    void aSecondStartLeavesOneServer()
    {
        auto first = startBuiltProgram({"Hide"});
        QTRY_VERIFY_WITH_TIMEOUT(serves(m_fixture->port), 30000);
        auto second = startBuiltProgram({});
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(serves(m_fixture->port));
        QCOMPARE(first->state(), QProcess::Running);
        SingleInstance third(QString::fromStdString(m_fixture->app));
        QVERIFY(!third.claim());

        first->terminate();  // SIGTERM: the unload, then the end
        QVERIFY(first->waitForFinished(30000));
        QCOMPARE(first->exitCode(), 0);
        // After a clean shutdown the port stops answering, so the one server belonged to the first
        // program.
        QVERIFY(!serves(m_fixture->port));
    }

    void aLockLeftByAKilledConsoleDoesNotBlockTheNext()
    {
        auto first = startBuiltProgram({"Hide"});
        QTRY_VERIFY_WITH_TIMEOUT(serves(m_fixture->port), 30000);
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(30000));
        SingleInstance next(QString::fromStdString(m_fixture->app));
        QVERIFY(QFile::exists(next.lockPath()));
        // The claim must succeed even though the file exists, so a leftover file alone does not
        // count as held.
        QVERIFY(next.claim());
    }

    // Both claims succeed at once and their lock paths differ, so the lock belongs to the folder.
    void anotherProgramFolderHasItsOwnConsole()
    {
        SingleInstance first(QString::fromStdString(m_fixture->app));
        QVERIFY(first.claim());
        SingleInstance other(QString::fromStdString(m_fixture->env.path("other/")));
        QVERIFY(other.claim());
        QVERIFY(first.lockPath() != other.lockPath());
    }
};

NIMBRA_CONSOLE_TEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
