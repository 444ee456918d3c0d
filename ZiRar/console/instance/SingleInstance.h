#pragma once
// One console per program folder (AppPath). The first console holds a lock
// file and listens on a local socket, both named from a hash of AppPath in
// the user's private runtime folder; a later start finds the lock taken and
// asks the running console, over the socket, to bring its window forward.
// A lock left by a program that was killed names a process that is gone and
// is taken over, so it never blocks the next start.
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace nimbra::console {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(const QString& appPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the console for the folder. False when
    // another live console holds it (or no private folder can be had:
    // *error then says why).
    bool claim(QString* error = nullptr);
    bool isClaimed() const { return m_lock && m_lock->isLocked(); }

    // Asks the console holding the folder to show its window; true once it
    // confirmed within the time.
    bool askToShow(int timeoutMs) const;

    QString lockPath() const { return m_base + ".lock"; }
    QString socketPath() const { return m_base + ".socket"; }

signals:
    // A later start asked for the window.
    void showRequested();

private:
    void answer();

    QString m_base;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

}  // namespace nimbra::console
