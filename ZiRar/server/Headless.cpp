#include "Headless.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ConnectionManager.h"
#include "Diagnostics.h"
#include "HostSettings.h"
#include "HostState.h"

namespace nimbra {

namespace {

// The program speaking to whoever started it, under the product's name; the
// host's own problems reach standard error through the sink as they happen.
void say(std::string text) { platform::report("Nimbra Services", std::move(text)); }

}  // namespace

int runHeadless()
{
    // Blocked before any thread starts, so only the wait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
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

    int received = 0;
    sigwait(&stopSignals, &received);
    manager.StopServer();
    if (!SaveSettingsAtExit(host, &error))
        say("the settings could not be written back: " + error);
    return 0;
}

}  // namespace nimbra
