#pragma once
// What every console test stands on: a fresh isolated environment (store,
// home, runtime and temporary folders), a program folder of its own, a site
// folder with a start page, and a free port on 127.0.0.1 set in the store.
#include <QApplication>
#include <QString>
#include <QTest>
#include <QTimer>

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
// Sends "GET path" to 127.0.0.1:port and reads until the server closes;
// the whole answer, empty when the connection failed.
std::string httpGet(int port, const std::string& path);
// The built runtime tree's program.
QString builtProgram();

}  // namespace nimbra::testing
