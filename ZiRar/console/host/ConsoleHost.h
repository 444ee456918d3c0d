#pragma once
// The console's hold on the server host, with no widgets: it owns the host
// state and the connection manager through the same life as headless serving
// (start-up, start, stop, exit save), hears every problem the core reports,
// and reads the status snapshot about ten times a second while a window
// shows it and the site runs. Windows talk only to this object.
//
// Problems reach it through the diagnostics sink on any thread; each is
// handed to the object's own thread and emitted there, so receivers never
// see another thread.
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>

#include "ConnectionManager.h"
#include "Diagnostics.h"
#include "HostState.h"
#include "ServerStatus.h"

namespace nimbra::console {

class ConsoleHost : public QObject {
    Q_OBJECT

public:
    static constexpr int kStatusIntervalMs = 100;

    explicit ConsoleHost(QObject* parent = nullptr);  // AppPath: NIMBRA_HOME or the program's folder
    explicit ConsoleHost(const std::string& appPath, QObject* parent = nullptr);
    ~ConsoleHost() override;

    // The server side of the program's start: settings (first run
    // included) and the account tables. Problems arrive as problemReported.
    // A store another program holds locked is waited for, off this thread;
    // false with *error, for the administrator, when the store cannot be
    // read at all (nothing was loaded or written then).
    bool startUp(QString* error = nullptr);
    // Listens on the Port setting. On failure startFailed says why (in
    // Chinese, with the port or folder concerned), the
    // site stays stopped, and false is returned.
    bool start();
    // After a port below 1024 was refused for lack of privilege: port (the
    // first free one from kFreePortFrom up, firstFreePort()) is stored as the
    // Port setting and the site started on it. False with *error when it
    // could not be stored; a failed start says why through startFailed.
    static constexpr int kFreePortFrom = 8080;
    bool startOnPort(int port, QString* error);
    void stop();
    // The unload: stops the site, then writes the settings back when they
    // changed. False with *error when they could not be written.
    bool shutDown(QString* error);
    // The settings dialog's Apply: makes pending the pending copy and
    // writes it to the store (the running site keeps its settings until its
    // next start). False with *error, in plain words, when the store could
    // not take it all.
    bool saveSettings(const PendingSettings& pending, QString* error);

    bool isRunning() const { return m_manager.ServerRunning(); }
    StartFailure lastStartFailure() const { return m_manager.lastStartFailure(); }
    ServerStatus status() const { return m_manager.status(); }
    HostState& state() { return m_host; }
    const HostState& state() const { return m_host; }

    // Someone shows the live figures (a visible window) or stopped doing so.
    // Calls nest: the snapshot is read while at least one watcher remains.
    void watchStatus(bool watching);
    bool isPolling() const { return m_poll.isActive(); }

signals:
    void runningChanged(bool running);
    // The snapshot changed since it was last emitted.
    void statusChanged(const nimbra::ServerStatus& status);
    void startFailed(int port, const QString& reason);
    // The site started but HTTPS, asked for, does not listen on port; text
    // is the whole message for the administrator (what to mend, and that
    // HTTP serves on).
    void httpsFailed(int port, const QString& text);
    // refusal: one visitor's request was refused, nothing the server lacks.
    void problemReported(const QString& origin, const QString& text, bool refusal);

private:
    void receive(const platform::Diagnostic& diagnostic, bool duringStart);
    void poll();
    void updatePolling();

    HostState m_host;
    ConnectionManager m_manager;
    QTimer m_poll;
    int m_watchers = 0;
    ServerStatus m_shown;
    bool m_starting = false;
    std::string m_startFailure;  // the last start's failure, empty after a good start
    std::string m_httpsFailure;  // why the last start's HTTPS does not listen
    // Last, so no report can arrive while the members above are going away.
    std::unique_ptr<platform::DiagnosticsSubscription> m_subscription;
};

}  // namespace nimbra::console
