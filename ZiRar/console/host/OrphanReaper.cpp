/*
 * Installs a SIGCHLD handler that writes a byte to a non-blocking pipe. A socket notifier on the
 * read end drains the pipe on the application's thread and starts a single-shot timer, which calls
 * reapExitedOrphans after kSettleMs.
 */
#include "OrphanReaper.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>

#include "Diagnostics.h"
#include "Orphans.h"

namespace nimbra::console {

namespace {

// Ends come in bursts (a browser's processes, a run of CGI requests): one
// look after a burst's first end sees the rest too.
constexpr int kSettleMs = 50;

int g_wakePipe[2] = {-1, -1};
struct sigaction g_previous {};

void onChildEnded(int number, siginfo_t* info, void* context)
{
    // errno is saved and restored because write may change it in the middle of the interrupted
    // code.
    const int saved = errno;
    const char byte = 1;
    // If the non-blocking pipe is full, the byte is simply dropped; one waiting byte is enough to
    // wake the notifier.
    [[maybe_unused]] const ssize_t written = ::write(g_wakePipe[1], &byte, 1);
    errno = saved;
    // Passes the signal on in whichever form the previous handler was installed; the default and
    // ignore settings are not called.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction)
            g_previous.sa_sigaction(number, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(number);
    }
}

}  // namespace

void reapOrphansAsTheyEnd()
{
    // A second call does nothing once the pipe exists.
    if (g_wakePipe[0] >= 0)
        return;
    // Close-on-exec, so started programs do not inherit the pipe.
    if (::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        platform::report("nimbra", "cannot watch for ended child processes: " + platform::systemReason(errno) +
                                       "; what the browser leaves waits for the next driver's end to be reaped");
        return;
    }
    auto* settle = new QTimer(QCoreApplication::instance());
    settle->setSingleShot(true);
    settle->setInterval(kSettleMs);
    QObject::connect(settle, &QTimer::timeout, [] { platform::reapExitedOrphans(); });
    auto* notifier = new QSocketNotifier(g_wakePipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [settle] {
        char bytes[64];
        while (::read(g_wakePipe[0], bytes, sizeof bytes) > 0) {
        }
        // Not restarted while it runs, so the reap happens 50 ms after the first end of a burst.
        if (!settle->isActive())
            settle->start();
    });
    struct sigaction action {};
    action.sa_sigaction = onChildEnded;
    // SA_NOCLDSTOP: no wake-up when a child only stops; SA_RESTART restarts interrupted system
    // calls.
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, &g_previous);
}

}  // namespace nimbra::console
