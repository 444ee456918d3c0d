/*
 * Keeps one console per program folder with a QLockFile and a QLocalServer whose paths share a
 * base fixed in the constructor. The base is a private folder, then "console-", then the first 16
 * hex digits of the SHA-256 of AppPath. claim takes the lock without waiting and, once it holds
 * it, clears any leftover socket file and listens. askToShow is the other side: it sends "show\n"
 * and waits for "shown\n". answer emits showRequested and replies on each incoming connection. An
 * empty base makes claim and askToShow fail at once.
 */
#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QLocalSocket>

#include <cstdlib>

#include "Diagnostics.h"
#include "Paths.h"

namespace nimbra::console {

namespace {

constexpr QByteArrayView kShowRequest = "show\n";
constexpr QByteArrayView kShown = "shown\n";

// $XDG_RUNTIME_DIR/nimbra/ (the session's own folder), else the private
// temporary folder; made private either way.
QString runtimeFolder(QString* error)
{
    std::error_code ec;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path is used; an unset, empty or relative value falls through to the
    // temporary folder.
    if (runtime && runtime[0] == '/') {
        const std::string folder = std::string(runtime) + "/nimbra/";
        if (platform::ensurePrivateFolder(folder, ec))
            return QString::fromStdString(folder);
    }
    const std::string folder = platform::privateTempFolder(ec);
    // *error is set only when the fallback fails as well, and the empty folder is still returned.
    if (folder.empty() && error)
        *error = QString::fromStdString("no private folder for the console's lock: " + ec.message());
    return QString::fromStdString(folder);
}

}  // namespace

SingleInstance::SingleInstance(const QString& appPath, QObject* parent) : QObject(parent)
{
    // Different program folders get different names; 16 hex digits keep 64 bits of the hash.
    const QByteArray hash = QCryptographicHash::hash(appPath.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    QString error;
    const QString folder = runtimeFolder(&error);
    // m_base stays empty when no private folder could be had, which claim and askToShow check
    // first.
    if (!folder.isEmpty())
        m_base = folder + "console-" + QString::fromLatin1(hash);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

SingleInstance::~SingleInstance()
{
    // Stops listening while the lock is still held, since m_lock is destroyed only after this body
    // runs.
    m_server.close();
}

bool SingleInstance::claim(QString* error)
{
    if (m_base.isEmpty()) {
        // Called again only to put the reason into *error; the folder it returns is not used.
        runtimeFolder(error);
        return false;
    }
    // A second claim by the holder succeeds without locking again.
    if (isClaimed())
        return true;
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Held for the program's life: only a dead holder makes it stale.
    m_lock->setStaleLockTime(0);
    // LockFailedError means another holder has the lock and is not an error for the caller, so
    // *error stays empty and the caller can go on to askToShow. Any other failure, such as an
    // unwritable folder, is reported.
    if (!m_lock->tryLock(0)) {
        if (error && m_lock->error() != QLockFile::LockFailedError)
            *error = "cannot make the console's lock file " + lockPath();
        m_lock.reset();
        return false;
    }
    // A socket file left by a killed console is in the way of listening.
    QLocalServer::removeServer(socketPath());
    // Restricts connections to the same user.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // A failed listen does not undo the claim: this process stays the console, and later starts
    // only lose the bring-forward.
    if (!m_server.listen(socketPath()))
        platform::report("nimbra", "cannot listen on " + socketPath().toStdString() + ": "
                                       + m_server.errorString().toStdString()
                                       + "; a second start cannot bring this console forward");
    return true;
}

bool SingleInstance::askToShow(int timeoutMs) const
{
    if (m_base.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kShowRequest.data(), kShowRequest.size());
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // Waits until at least the 6 bytes of "shown\n" have arrived. Each wait may use the whole
    // timeout, so the total can run past timeoutMs.
    while (socket.bytesAvailable() < kShown.size()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    // Bytes after the reply line do not change the answer.
    return socket.readAll().startsWith(kShown.toByteArray());
}

void SingleInstance::answer()
{
    // One newConnection signal can stand for several connections, so every pending one is taken
    // here.
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        // Each socket deletes itself once the peer or this side disconnects.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A partial line waits for the next readyRead; nothing is consumed until a whole line
            // is there.
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine();
            // Any other line gets no reply, only a disconnect, which askToShow sees as a failure.
            if (line == kShowRequest.toByteArray()) {
                // The window is asked for before the confirmation is written, so "shown\n" follows
                // the signal.
                emit showRequested();
                socket->write(kShown.data(), kShown.size());
            }
            socket->disconnectFromServer();
        });
    }
}

}  // namespace nimbra::console
