/*
 * Sets up the console tests. It gives each test an isolated environment with program and site
 * folders, writes settings into the store the host reads, and starts a host on first use. Helpers
 * find free ports, speak plain HTTP to the site over loopback, drop the thread's right to bind low
 * ports and start the built program. The ConsoleFixture constructor must run before any host is
 * made, because it writes the start page and stores RootPath and Port.
 */
#include "ConsoleFixture.h"

#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QTcpServer>

#include "ConsoleHost.h"
#include "FolderDialog.h"
#include "HostKeys.h"
#include "MessageBox.h"
#include "Registry.h"

namespace nimbra::testing {

// Members are set in their declared order, env first, so app and site are paths inside an
// environment that already exists.
ConsoleFixture::ConsoleFixture()
    : app(env.path("app/")), site(env.path("site")), port(freePort()),
      startPage("<html><body>Nimbra console test</body></html>")
{
    testing_support::writeFile(site + "/index.htm", startPage);
    // Only values change here; EnvironmentNames made these names exist before the run.
    env.set("NIMBRA_HOME", app);
    env.set("NIMBRA_THREADS", "2");
    storeSetting("RootPath", site);
    storeSetting("Port", std::to_string(port));
}

HostedConsoleTest::HostedConsoleTest() = default;
HostedConsoleTest::~HostedConsoleTest() = default;

void HostedConsoleTest::init()
{
    m_console = std::make_unique<HostedConsole>();
    console::MessageBox::forget();
    console::FolderDialog::forget();
}

void HostedConsoleTest::cleanup()
{
    // HostedConsole destroys its host before its fixture, in reverse order of declaration.
    m_console.reset();
}

console::ConsoleHost& HostedConsole::host()
{
    // Built on first use, so settings stored after the fixture is made but before this call are
    // there for startUp.
    if (!m_host) {
        m_host = std::make_unique<console::ConsoleHost>(fixture.app);
        m_host->startUp();
    }
    return *m_host;
}

EnvironmentNames::EnvironmentNames()
{
    // The same names the fixtures set, with values of its own; only their existence matters.
    m_names.set("NIMBRA_HOME", m_names.path("app/"));
    m_names.set("NIMBRA_THREADS", "2");
}

void ConsoleFixture::storeSetting(const std::string& name, const std::string& value)
{
    Apiloft::Registry registry;
    // Each call opens its own Registry and writes one value under kHostRoot and kSettingsKey.
    registry.SaveString(kHostRoot, kSettingsKey, name, value);
}

std::string ConsoleFixture::storedSetting(const std::string& name)
{
    Apiloft::Registry registry;
    return registry.GetString(kHostRoot, kSettingsKey, name);
}

int freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose. The probe closes on return, so the port is free only as of
    // this call; serverPort gives 0 if listening failed.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

std::string httpGet(int port, const std::string& path, const std::string& headers)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // The blank line after the header lines ends the request, so each header line passed in
        // must already end in CR LF.
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t n;
        // Reads until recv gives 0 when the server closes, or less than 0 on error.
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

int statusWithLogin(int port, const std::string& user, const std::string& password)
{
    const QByteArray token = QByteArray::fromStdString(user + ":" + password).toBase64();
    const std::string answer = httpGet(port, "/", "Authorization: Basic " + token.toStdString() + "\r\n");
    // "HTTP/1.1 200 OK": the code follows the first blank.
    const size_t blank = answer.find(' ');
    // For "HTTP/1.1 401 Unauthorized", atoi reads from just past the first blank and stops at the
    // next one, giving 401; an empty answer gives 0.
    return blank == std::string::npos ? 0 : std::atoi(answer.c_str() + blank + 1);
}

int freePrivilegedPort()
{
    // Counts down from 1023 and returns the first port this process can listen on; each probe
    // closes before the next try.
    for (int port = 1023; port > 0; --port) {
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, quint16(port)))
            return port;
    }
    return 0;
}

namespace {

// Capabilities belong to a thread.
void setBindCapability(bool on)
{
    // A pid of 0 in the header means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    // CAP_NET_BIND_SERVICE is below 32, so it sits in the first data word.
    const unsigned bit = 1u << CAP_NET_BIND_SERVICE;
    // Turning the right on sets the effective bit only when the permitted set holds it; turning it
    // off clears the bit in every case.
    data[0].effective = on && (data[0].permitted & bit) ? (data[0].effective | bit) : (data[0].effective & ~bit);
    ::syscall(SYS_capset, &header, data);
}

}  // namespace

WithoutBindCapability::WithoutBindCapability() { setBindCapability(false); }

// Gives the bit back, again only where it is permitted.
WithoutBindCapability::~WithoutBindCapability() { setBindCapability(true); }

bool WithoutBindCapability::refuses(int port)
{
    QTcpServer probe;
    // True when listening on every address fails; the probe closes on return.
    return !probe.listen(QHostAddress::Any, quint16(port));
}

// NIMBRA_APP_DIR is a string literal joined to the program name at compile time.
QString builtProgram() { return QStringLiteral(NIMBRA_APP_DIR "nimbra"); }

std::unique_ptr<QProcess> startBuiltProgram(const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", ":nimbra-test");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process->setProcessEnvironment(environment);
    // start returns without waiting; the caller waits on the process as it needs.
    process->start(builtProgram(), arguments);
    return process;
}

}  // namespace nimbra::testing
