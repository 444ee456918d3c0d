#include "Headless.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AddressWatch.h"
#include "CodePage.h"
#include "ConnectionManager.h"
#include "Diagnostics.h"
#include "HostDiary.h"
#include "HostSettings.h"
#include "HostState.h"
#include "LanAddresses.h"
#include "UniqueFd.h"

namespace nimbra {

namespace {

// The program speaking to whoever started it, under the product's name; the
// host's own problems reach standard error through the sink as they happen.
void say(std::string text) { platform::report("Nimbra Services", std::move(text)); }

// Where the other machines of the network (a phone) reach the site, one
// address a line on standard error; nothing when the list did not change.
void tellNetworkAddresses(int port, int httpsPort, std::vector<platform::LanAddress>& told, bool changed)
{
    std::vector<platform::LanAddress> now = platform::lanAddresses();
    if (changed && now == told)
        return;
    told = std::move(now);
    if (changed)
        std::fprintf(stderr, "Nimbra Services: the machine's network addresses changed\n");
    if (told.empty())
        std::fprintf(stderr, "Nimbra Services: no network address besides this machine's own\n");
    for (const platform::LanAddress& address : told) {
        std::fprintf(stderr, "Nimbra Services: on the network at %s (%s)\n",
                     platform::siteAddress("http", address, port).c_str(), address.interfaceName.c_str());
        if (httpsPort != 0)
            std::fprintf(stderr, "Nimbra Services: on the network at %s (%s)\n",
                         platform::siteAddress("https", address, httpsPort).c_str(), address.interfaceName.c_str());
    }
    std::fflush(stderr);
}

// The signal that arrived on a signalfd, or 0 when none could be read.
int receivedSignal(int signals)
{
    signalfd_siginfo info{};
    return ::read(signals, &info, sizeof info) == sizeof info ? static_cast<int>(info.ssi_signo) : 0;
}

// Serves until SIGINT or SIGTERM (blocked in every thread), letting go of the
// diary's file on SIGHUP and telling the network addresses anew whenever
// they change.
void waitForStop(HostState& host, const sigset_t& awaitedSignals, int port, int httpsPort)
{
    std::vector<platform::LanAddress> told;
    tellNetworkAddresses(port, httpsPort, told, false);
    const platform::UniqueFd signals(::signalfd(-1, &awaitedSignals, SFD_CLOEXEC));
    platform::AddressWatch watch;
    if (!signals.valid()) {
        int received = 0;
        while (sigwait(&awaitedSignals, &received) == 0 && received == SIGHUP)
            ReopenDiary(host);
        return;
    }
    for (;;) {
        pollfd waits[2] = {{signals.get(), POLLIN, 0}, {watch.fd(), POLLIN, 0}};
        if (::poll(waits, watch.fd() >= 0 ? 2 : 1, -1) < 0)
            continue;  // EINTR
        if (waits[0].revents != 0) {
            if (receivedSignal(signals.get()) != SIGHUP)
                return;
            ReopenDiary(host);
        }
        if (watch.drain())
            tellNetworkAddresses(port, httpsPort, told, true);
    }
}

}  // namespace

int runHeadless()
{
    // Blocked before any thread starts, so only the wait below receives
    // them: SIGINT and SIGTERM stop, SIGHUP (what log rotation tools send)
    // lets go of the diary's file.
    sigset_t awaitedSignals;
    sigemptyset(&awaitedSignals);
    sigaddset(&awaitedSignals, SIGINT);
    sigaddset(&awaitedSignals, SIGTERM);
    sigaddset(&awaitedSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &awaitedSignals, nullptr);
    // A peer that resets mid-send must not end the process.
    signal(SIGPIPE, SIG_IGN);

    HostState host;
    std::string error;
    const auto noStopAsked = [] {
        sigset_t pending;
        sigpending(&pending);
        return !sigismember(&pending, SIGINT) && !sigismember(&pending, SIGTERM);
    };
    if (!StartHost(host, &error, noStopAsked)) {
        // Stopped while it waited for the store: as asked, not a failure.
        if (!noStopAsked())
            return 0;
        say("cannot start: " + error);
        return 1;
    }

    ConnectionManager manager(host);
    if (!manager.StartServer(&error)) {
        say("cannot start: " + error);
        return 1;
    }
    const auto settings = host.settings();
    const ServerStatus status = manager.status();
    std::printf("Nimbra Services: %s:%u/ %s\n", status.url.c_str(), unsigned(status.port), settings->RootPath.c_str());
    std::fflush(stdout);
    // Why HTTPS does not listen was said as it failed, naming what to mend.
    if (status.httpsPort != 0)
        say("HTTPS at " + platform::siteAddress("https", platform::toLowerAscii(settings->ServerUrl), status.httpsPort)
            + " beside " + status.url + ":" + std::to_string(status.port) + "/");

    waitForStop(host, awaitedSignals, status.port, status.httpsPort);
    manager.StopServer();
    if (!SaveSettingsAtExit(host, &error))
        say("the settings could not be written back: " + error);
    return 0;
}

}  // namespace nimbra
