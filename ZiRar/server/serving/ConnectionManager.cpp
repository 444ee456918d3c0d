#include "ConnectionManager.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "CodePage.h"
#include "Connection.h"
#include "Diagnostics.h"
#include "ExchangeFiles.h"
#include "HostKeys.h"
#include "HostSettings.h"
#include "HttpsSetup.h"
#include "LanAddresses.h"
#include "Mailbox.h"
#include "Orphans.h"
#include "NowText.h"
#include "OpenFileCache.h"
#include "Paths.h"

namespace nimbra {

using asio::ip::tcp;

struct ConnectionManager::Serving {
    ServingContext context;
    std::string startTime;
    std::string url;
    uint16_t port = 0;
};

// One listening socket as a loop waits on it: a duplicate per loop, used
// only to wait for arrivals.
struct ConnectionManager::Door {
    Door(asio::io_context& io, tcp protocol, int listenFd, bool overTls)
        : acceptor(io, protocol, platform::duplicateFd(listenFd)), pause(io), overTls(overTls)
    {
    }
    tcp::acceptor acceptor;
    asio::steady_timer pause;  // after a failure that concerns every connection
    const bool overTls;        // the HTTPS port's
    void close()
    {
        std::error_code ec;
        acceptor.close(ec);
        pause.cancel();
    }
};

struct ConnectionManager::Loop {
    asio::io_context io{1};
    std::optional<Door> http;
    std::optional<Door> https;
    std::optional<asio::steady_timer> httpsCheck;  // on the first loop, while HTTPS listens
    asio::steady_timer openFileSweep{io};          // closes the files this loop's requests no longer use
    WaitingConnections waiting;
    std::thread thread;
};

namespace {

// Connections accepted in one turn before the loop's other work has its go.
constexpr int kAcceptBatch = 64;

// Failures that concern one connection only (Linux hands pending network
// errors of the new connection to accept): the next one may well work.
bool concernsOneConnection(int error)
{
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

tcp protocolOf(int listenFd)
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&local), &length);
    return local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
}


}  // namespace

ConnectionManager::ConnectionManager(HostState& host) : m_host(host) {}

ConnectionManager::~ConnectionManager() { StopServer(); }

int ConnectionManager::loopCount()
{
    if (const char* text = std::getenv("NIMBRA_THREADS")) {
        int count = std::atoi(text);
        if (count > 0)
            return std::min(count, 256);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

bool ConnectionManager::StartServer(std::string* error)
{
    StopServer();
    std::lock_guard lock(m_mutex);
    m_startFailure = {};
    m_httpsFailure = {};
    const auto fail = [&](const std::string& message, StartFailure why) {
        if (error)
            *error = message;
        m_startFailure = std::move(why);
        m_tmpLock.unlock();
        return false;
    };
    using Cause = StartFailure::Cause;

    LoadSettings(m_host);
    auto settings = m_host.settings();
    const std::string tempFolder = m_host.SysObj.sGetTempPath();
    if (tempFolder.empty())
        return fail("no private temporary folder can be made (check TMPDIR); requests could not be stored",
                    {Cause::NoTempFolder});
    const std::string tmpPath = tempFolder + "Corvanta/Trevox/Services/Nimbra/";
    std::error_code ec;
    if (!platform::ensurePrivateFolder(tmpPath, ec))
        return fail("cannot use the temporary folder " + tmpPath + ": " + ec.message(),
                    {Cause::TempFolderUnusable, tmpPath, 0, ec.value()});
    std::string message;
    int code = 0;
    if (!m_tmpLock.lock(tmpPath, message, &code))
        return fail(message, {code == EWOULDBLOCK ? Cause::TempFolderInUse : Cause::TempFolderUnusable, tmpPath, 0,
                              code});
    // Mailboxes of programs that a server before this one ended by force,
    // and the files of requests it never ended.
    platform::reclaimAbandonedMailboxes();
    Reqwell::ExchangeFiles::removeAll(tmpPath);
    // What a driver starts and leaves outside its group comes back here, to
    // be ended with the driver's request.
    if (!platform::adoptOrphans(ec))
        platform::reportOnce("nimbra", "this process cannot become the subreaper of the drivers it starts (" +
                                           ec.message() + "), so what a driver leaves outside its process group "
                                           "may outlive its request");
    const uint16_t port = static_cast<uint16_t>(settings->Port);
    platform::UniqueFd listenFd = openListeningSocket(port, message, &code);
    if (!listenFd.valid()) {
        const Cause cause = code == EADDRINUSE ? Cause::PortInUse
                            : code == EACCES   ? Cause::PortNeedsPrivilege
                                               : Cause::CannotListen;
        return fail(message, {cause, {}, port, code});
    }

    m_slots.reset(static_cast<int>(std::nearbyint(settings->MaxConnect)));
    m_counters.lastSendBytes = 0;
    m_serving.reset(new Serving{ServingContext{m_host, settings, m_slots, tmpPath, m_counters}, platform::NowText(),
                                "http://" + platform::toLowerAscii(settings->ServerUrl), port});
    const platform::UniqueFd httpsFd = startHttps(*settings, m_serving->context);
    // Before the first request: one that comes before would miss the redirect.
    m_host.HttpsListeningPort = m_serving->context.httpsPort;
    startLoops(listenFd.get(), httpsFd.get(), loopCount());
    m_running = true;
    return true;
}

// HTTPS beside the site, when asked for: its context, then its port. A
// failure of either leaves HTTP serving and is told once, naming what to
// mend; the listening descriptor is none then.
platform::UniqueFd ConnectionManager::startHttps(const ServerSettings& settings, ServingContext& context)
{
    if (settings.UseHttps != 1)
        return {};
    using Cause = HttpsFailure::Cause;
    std::string message;
    const tls::Machine machine{m_host.HostComputerName, m_host.HostUserName, platform::lanAddresses()};
    std::optional<tls::HttpsSetup> setup =
        tls::prepareHttps(m_host.AppPath, settings, machine, std::time(nullptr), &message);
    if (!setup) {
        m_httpsFailure = {Cause::Certificate, message};
        platform::report(kMainProgram, message);
        return {};
    }
    const uint16_t port = static_cast<uint16_t>(settings.HttpsPort);
    int code = 0;
    platform::UniqueFd fd = openListeningSocket(port, message, &code);
    if (!fd.valid()) {
        m_httpsFailure = {Cause::Port, "HTTPS does not start, HTTP serves on: " + message, port, code};
        platform::report(kMainProgram, m_httpsFailure.message);
        return {};
    }
    context.tls = std::shared_ptr<SSL_CTX>(setup->context.release(), tls::ContextFree{});
    context.httpsPort = port;
    return fd;
}

// Runs on the loop's own thread, whose requests kept the files.
void ConnectionManager::awaitOpenFileSweep(Loop& loop)
{
    loop.openFileSweep.expires_after(std::chrono::seconds(Reqwell::OpenFileCache::kIdleSeconds));
    loop.openFileSweep.async_wait([&loop](std::error_code ec) {
        if (ec)
            return;  // the stop; the thread's end closes what is left
        Reqwell::OpenFileCache::forThisThread().closeIdle(std::time(nullptr));
        awaitOpenFileSweep(loop);
    });
}

void ConnectionManager::awaitHttpsCheck(Loop& loop)
{
    if (!loop.httpsCheck)
        loop.httpsCheck.emplace(loop.io);
    loop.httpsCheck->expires_after(kHttpsCheckInterval);
    loop.httpsCheck->async_wait([this, &loop](std::error_code ec) {
        if (ec)
            return;  // the stop
        recheckHttps();
        awaitHttpsCheck(loop);
    });
}

// Runs on the first loop while the loops run (or on a caller's thread while
// the site runs), so m_serving stays as it is; StopServer holds m_mutex
// while it waits for the loops, so this takes no lock.
bool ConnectionManager::recheckHttps()
{
    if (!m_serving || m_serving->context.httpsPort == 0)
        return false;
    const ServerSettings& settings = *m_serving->context.settings;
    std::string message;
    const tls::Machine machine{m_host.HostComputerName, m_host.HostUserName, platform::lanAddresses()};
    std::optional<tls::HttpsSetup> setup =
        tls::prepareHttps(m_host.AppPath, settings, machine, std::time(nullptr), &message);
    if (!setup) {
        platform::reportOnce(kMainProgram, "the daily check of HTTPS: " + message + " (the certificate in use serves on)");
        return false;
    }
    // The generated certificate is issued again only when it must be; an
    // administrator's files may have been renewed in place.
    if (setup->generated && !setup->certificateIssuedNow && !setup->authorityMadeNow)
        return false;
    m_serving->context.tls = std::shared_ptr<SSL_CTX>(setup->context.release(), tls::ContextFree{});
    return true;
}

void ConnectionManager::startLoops(int listenFd, int httpsFd, int count)
{
    const tcp protocol = protocolOf(listenFd);
    const tcp httpsProtocol = httpsFd >= 0 ? protocolOf(httpsFd) : protocol;
    for (int i = 0; i < count; ++i) {
        auto loop = std::make_unique<Loop>();
        loop->http.emplace(loop->io, protocol, listenFd, false);
        awaitConnections(*loop->http, *loop, m_serving->context);
        if (httpsFd >= 0) {
            loop->https.emplace(loop->io, httpsProtocol, httpsFd, true);
            awaitConnections(*loop->https, *loop, m_serving->context);
            if (i == 0)
                awaitHttpsCheck(*loop);
        }
        awaitOpenFileSweep(*loop);
        loop->thread = std::thread([io = &loop->io] { io->run(); });
        m_loops.push_back(std::move(loop));
    }
}

void ConnectionManager::StopServer()
{
    std::lock_guard lock(m_mutex);
    if (m_loops.empty())
        return;
    m_running = false;
    m_host.HttpsListeningPort = 0;
    for (auto& loop : m_loops) {
        asio::post(loop->io, [l = loop.get()] {
            l->http->close();
            if (l->https)
                l->https->close();
            if (l->httpsCheck)
                l->httpsCheck->cancel();
            l->openFileSweep.cancel();
            l->waiting.cutAll();
        });
    }
    // Each loop returns once its last connection has wound down.
    for (auto& loop : m_loops)
        loop->thread.join();
    m_loops.clear();
    // Each request removed its own files as it ended; none is left to a
    // server that may never start again.
    Reqwell::ExchangeFiles::removeAll(m_serving->context.tmpPath);
    m_serving.reset();
    // Every run has ended its own; this reaps what exited on its own since.
    platform::endOrphansOf({});
    platform::reclaimAbandonedMailboxes();
    m_tmpLock.unlock();
}

ServerStatus ConnectionManager::status() const
{
    std::lock_guard lock(m_mutex);
    ServerStatus status;
    status.running = m_running.load();
    status.connectionsInUse = m_slots.inUse();
    status.maxConnect = m_slots.maxConnect();
    status.freeResourcePercent =
        static_cast<int>(std::floor((1.0 - double(status.connectionsInUse) / status.maxConnect) * 100.0));
    status.highSlot = m_slots.highSlot();
    status.awaitingHeads = m_slots.awaitingHeads();
    status.lastSendBytes = m_counters.lastSendBytes.load(std::memory_order_relaxed);
    if (m_serving) {
        status.port = m_serving->port;
        status.startTime = m_serving->startTime;
        status.url = m_serving->url;
        status.httpsPort = m_serving->context.httpsPort;
    }
    if (status.running)
        status.httpsProblem = m_httpsFailure.message;
    return status;
}

StartFailure ConnectionManager::lastStartFailure() const
{
    std::lock_guard lock(m_mutex);
    return m_startFailure;
}

HttpsFailure ConnectionManager::lastHttpsFailure() const
{
    std::lock_guard lock(m_mutex);
    return m_httpsFailure;
}

std::string ConnectionManager::tmpPath() const
{
    std::lock_guard lock(m_mutex);
    return m_serving ? m_serving->context.tmpPath : std::string();
}

void ConnectionManager::awaitConnections(Door& door, Loop& loop, const ServingContext& context)
{
    door.acceptor.async_wait(tcp::acceptor::wait_read, [&door, &loop, &context](std::error_code ec) {
        if (!ec && door.acceptor.is_open())
            acceptPending(door, loop, context);
    });
}

// Every loop waits on the same listening socket, so all of them may wake for
// one arrival; the ones that find the queue empty simply wait again.
void ConnectionManager::acceptPending(Door& door, Loop& loop, const ServingContext& context)
{
    for (int taken = 0; taken < kAcceptBatch; ++taken) {
        AcceptedConnection accepted;
        if (acceptConnection(door.acceptor.native_handle(), accepted)) {
            accepted.overTls = door.overTls;
            serveConnection(std::move(accepted), loop.io, loop.waiting, context);
            continue;
        }
        const int error = errno;
        if (concernsOneConnection(error))
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // The queue is empty, so the next arrival is a new edge the wait sees.
            awaitConnections(door, loop, context);
            return;
        }
        // Out of descriptors, say: wait a little instead of spinning.
        platform::report("nimbra", "accepting a connection failed: " + platform::systemReason(error));
        door.pause.expires_after(std::chrono::milliseconds(50));
        door.pause.async_wait([&door, &loop, &context](std::error_code ec) {
            if (!ec && door.acceptor.is_open())
                acceptPending(door, loop, context);
        });
        return;
    }
    // A long queue: the loop's waiting connections have a turn, then accepting goes on.
    asio::post(loop.io, [&door, &loop, &context] {
        if (door.acceptor.is_open())
            acceptPending(door, loop, context);
    });
}

}  // namespace nimbra
