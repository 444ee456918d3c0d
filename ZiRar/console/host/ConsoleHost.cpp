/*
 * Wraps the host state and connection manager for the windows. Start and stop report through
 * signals, and the status snapshot is polled on a timer only while there are watchers and the site
 * runs. Diagnostics from any thread are emitted again on this object's thread. The m_starting flag
 * brackets StartServer, so reports raised by the start itself can be compared with the start's own
 * failure text and dropped when they repeat it.
 */
#include "ConsoleHost.h"

#include <QEventLoop>
#include <QThread>

#include <thread>

#include "HostSettings.h"
#include "OrphanReaper.h"
#include "Paths.h"
#include "StartFailureText.h"

namespace nimbra::console {

namespace {

bool sameFigures(const ServerStatus& a, const ServerStatus& b)
{
    // Lists every figure that statusChanged shows; a change in any of them is emitted, equal
    // snapshots are not.
    return a.running == b.running && a.connectionsInUse == b.connectionsInUse && a.maxConnect == b.maxConnect
           && a.freeResourcePercent == b.freeResourcePercent && a.lastSendBytes == b.lastSendBytes
           && a.port == b.port && a.startTime == b.startTime && a.url == b.url;
}

// A start failure that the failing component also reported says the same
// thing twice; the start's own box carries it.
bool repeats(const std::string& report, const std::string& failure)
{
    // Either text containing the other counts: "port in use" repeats "cannot listen: port in use".
    // An empty text never repeats or is repeated.
    return !report.empty() && !failure.empty()
           && (failure.find(report) != std::string::npos || report.find(failure) != std::string::npos);
}

}  // namespace

ConsoleHost::ConsoleHost(QObject* parent) : ConsoleHost(platform::appPath(), parent) {}

ConsoleHost::ConsoleHost(const std::string& appPath, QObject* parent)
    : QObject(parent), m_host(appPath), m_manager(m_host)
{
    // Installed once per process; later hosts find it already in place.
    reapOrphansAsTheyEnd();
    m_poll.setInterval(kStatusIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &ConsoleHost::poll);
    m_subscription = std::make_unique<platform::DiagnosticsSubscription>([this](const platform::Diagnostic& d) {
        // Reports made by our own start, on this thread, are kept with it.
        const bool duringStart = m_starting && QThread::currentThread() == thread();
        // Queued, so receive and its signal always run on this object's thread, whatever thread
        // made the report.
        QMetaObject::invokeMethod(this, [this, d, duringStart] { receive(d, duringStart); }, Qt::QueuedConnection);
    });
}

ConsoleHost::~ConsoleHost()
{
    m_subscription.reset();
    m_manager.StopServer();
}

bool ConsoleHost::startUp(QString* error)
{
    // Each look at a locked store blocks for its busy timeout, so the
    // looking happens on a thread of its own while this one keeps its events.
    std::string message;
    bool loaded = false;
    QEventLoop waiting;
    // The lambda captures locals by reference, which holds because join() below waits for the
    // thread before they go out of scope.
    std::thread loader([&] {
        loaded = StartHost(m_host, &message);
        // Queued, the quit is posted as an event and survives even if the loader ends before
        // exec() starts.
        QMetaObject::invokeMethod(&waiting, &QEventLoop::quit, Qt::QueuedConnection);
    });
    waiting.exec();
    loader.join();
    if (!loaded && error)
        *error = QString::fromStdString(message);
    return loaded;
}

bool ConsoleHost::start()
{
    // Set only around the synchronous StartServer, so the diagnostics callback marks the reports
    // made during it.
    m_starting = true;
    std::string error;
    const bool started = m_manager.StartServer(&error);
    m_starting = false;
    // Stored before any queued receive runs, so receive can match reports against it.
    m_startFailure = started ? std::string() : error;
    const HttpsFailure https = m_manager.lastHttpsFailure();
    m_httpsFailure = https.message;
    // At most one box: HTTPS problems are reported only when the site itself started.
    if (!started) {
        emit startFailed(m_host.settings()->Port,
                         startFailureText(m_manager.lastStartFailure(),
                                          QString::fromStdString(privilegedPortCommand())));
    } else if (https.cause != HttpsFailure::Cause::None) {
        emit httpsFailed(m_host.settings()->HttpsPort,
                         httpsFailureText(https, QString::fromStdString(privilegedPortCommand())));
    }
    emit runningChanged(isRunning());
    updatePolling();
    return started;
}

bool ConsoleHost::startOnPort(int port, QString* error)
{
    PendingSettings pending = m_host.pending();
    pending.Port = port;
    // Starts only after the port was stored; a failed save returns false without starting.
    return saveSettings(pending, error) && start();
}

void ConsoleHost::stop()
{
    m_manager.StopServer();
    emit runningChanged(false);
    updatePolling();
}

bool ConsoleHost::shutDown(QString* error)
{
    // Stopping first emits runningChanged(false) and stops polling before the save.
    if (m_manager.ServerRunning())
        stop();
    std::string message;
    if (SaveSettingsAtExit(m_host, &message))
        return true;
    if (error)
        *error = QString::fromStdString(message);
    return false;
}

bool ConsoleHost::saveSettings(const PendingSettings& pending, QString* error)
{
    m_host.setPending(pending);
    std::string message;
    if (SaveSettings(m_host, &message))
        return true;
    if (error)
        *error = QString::fromStdString(message);
    return false;
}

void ConsoleHost::watchStatus(bool watching)
{
    // Clamped at zero, so an unmatched false cannot leave the count negative and hold back the
    // next watcher. E.g. two shown windows give 2; hiding one leaves 1 and polling goes on.
    m_watchers = std::max(0, m_watchers + (watching ? 1 : -1));
    updatePolling();
}

void ConsoleHost::updatePolling()
{
    const bool wanted = m_watchers > 0 && isRunning();
    // Nothing to do when the timer already matches what is wanted.
    if (wanted == m_poll.isActive())
        return;
    if (!wanted) {
        m_poll.stop();
        return;
    }
    m_poll.start();
    // Polls at once, so a new watcher gets figures without waiting a full interval.
    poll();
}

void ConsoleHost::poll()
{
    const ServerStatus now = status();
    if (sameFigures(now, m_shown))
        return;
    m_shown = now;
    emit statusChanged(now);
}

void ConsoleHost::receive(const platform::Diagnostic& diagnostic, bool duringStart)
{
    // The start's failure, if any, was kept before this queued call runs.
    if (duringStart && (repeats(diagnostic.text, m_startFailure) || repeats(diagnostic.text, m_httpsFailure)))
        return;
    emit problemReported(QString::fromStdString(diagnostic.origin), QString::fromStdString(diagnostic.text),
                         diagnostic.refusal);
}

}  // namespace nimbra::console
