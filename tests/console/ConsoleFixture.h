#pragma once
// What every console test stands on: a fresh isolated environment (store,
// home, runtime and temporary folders), a program folder of its own, a site
// folder with a start page, and a free port on 127.0.0.1 set in the store.
#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "TestEnvironment.h"

namespace nimbra::console {
class ConsoleHost;
}

namespace nimbra::testing {

class ConsoleFixture {
public:
    ConsoleFixture();

    void storeSetting(const std::string& name, const std::string& value);
    std::string storedSetting(const std::string& name);

    testing_support::IsolatedEnvironment env;
    std::string app;   // ends in "/"
    std::string site;  // no trailing "/"
    int port = 0;
    std::string startPage;
};

// A fixture and the console's host over it, started up at first use as the
// program's start does; the host goes before the fixture.
class HostedConsole {
public:
    console::ConsoleHost& host();

    ConsoleFixture fixture;

private:
    std::unique_ptr<console::ConsoleHost> m_host;
};

// A test class whose every test function starts on a fresh hosted console,
// with no message box or folder choice left from the one before. Qt Test
// calls the inherited init and cleanup around each test function.
class HostedConsoleTest : public QObject {
    Q_OBJECT

public:
    HostedConsoleTest();
    ~HostedConsoleTest() override;  // where the host's type is complete

protected:
    console::ConsoleHost& host() { return m_console->host(); }
    ConsoleFixture& fixture() { return m_console->fixture; }

private slots:
    void init();
    void cleanup();

private:
    std::unique_ptr<HostedConsole> m_console;
};

// Qt Test's watchdog thread reads the environment while a test function
// starts. Changing the value of a variable that exists is safe beside such a
// reader; adding or removing a name is not (the C library moves the array).
// So every name the fixtures set is made to exist before the tests start,
// for the whole run, and each fixture only changes values.
class EnvironmentNames {
public:
    EnvironmentNames();

private:
    testing_support::IsolatedEnvironment m_names;
};

// QTEST_MAIN with the names in place first.
#define NIMBRA_CONSOLE_TEST_MAIN(TestClass)                   \
    int main(int argc, char** argv)                           \
    {                                                         \
        nimbra::testing::EnvironmentNames names;              \
        QApplication app(argc, argv);                         \
        app.setAttribute(Qt::AA_Use96Dpi, true);              \
        TestClass test;                                       \
        return QTest::qExec(&test, argc, argv);               \
    }

// Acts on the modal dialog the code under test is about to open with exec():
// once it shows, act runs on it (and must close it). Any other modal window
// is closed instead and the test fails, so a wrong dialog never hangs a test.
template <typename Dialog, typename Act>
void whenModalShows(QObject* context, Act act)
{
    QTimer::singleShot(0, context, [act] {
        QWidget* shown = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<Dialog*>(shown)) {
            act(*dialog);
            return;
        }
        if (shown)
            shown->close();
        QFAIL("the expected modal dialog did not show");
    });
}

// A port nobody listens on right now.
int freePort();
// The highest port below 1024 nobody listens on, found while this process may
// still bind it; 0 when none is.
int freePrivilegedPort();

// While it lives, the calling thread (the test's, which starts the site)
// lacks the right to bind ports below 1024, as an ordinary user's program
// does, even when the tests run as root.
class WithoutBindCapability {
public:
    WithoutBindCapability();
    ~WithoutBindCapability();
    WithoutBindCapability(const WithoutBindCapability&) = delete;
    WithoutBindCapability& operator=(const WithoutBindCapability&) = delete;
    // port cannot be bound now (false where such ports are open to everyone).
    static bool refuses(int port);
};
// Sends "GET path" to 127.0.0.1:port (with the header lines given, each
// ending in CR LF) and reads until the server closes; the whole answer,
// empty when the connection failed.
std::string httpGet(int port, const std::string& path, const std::string& headers = {});
// The status line's code of httpGet's answer with Basic credentials.
int statusWithLogin(int port, const std::string& user, const std::string& password);

// Runs act on the next modal dialog of type Dialog once it shows, from the
// event loop its exec() runs; the caller then does what opens it. Gives up
// after timeoutMs (the caller's checks then fail on what act did not do),
// or when owner, if given, goes away first.
template <typename Dialog>
void whenShown(std::function<void(Dialog&)> act, QObject* owner = nullptr, int timeoutMs = 30000)
{
    // Without an owner the application holds it: a deleteLater posted from
    // within a dialog's exec() may find no loop left to run it.
    auto* poll = new QTimer(owner ? owner : QCoreApplication::instance());
    const QDeadlineTimer deadline(timeoutMs);
    QObject::connect(poll, &QTimer::timeout, [poll, act, deadline] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog && !deadline.hasExpired())
            return;
        poll->stop();
        poll->deleteLater();
        if (dialog)
            act(*dialog);
    });
    poll->start(10);
}
// The built runtime tree's program.
QString builtProgram();
// Starts the built program with a display variable set and Qt's offscreen
// platform, so it runs as the console in this environment.
std::unique_ptr<QProcess> startBuiltProgram(const QStringList& arguments);

// The child widget with that objectName; a missing one ends the test run
// (a renamed widget, not a behaviour to check).
template <typename T>
T* findNamed(QWidget& parent, const char* name)
{
    T* found = parent.findChild<T*>(name);
    if (!found)
        qFatal("no widget named %s", name);
    return found;
}

}  // namespace nimbra::testing
