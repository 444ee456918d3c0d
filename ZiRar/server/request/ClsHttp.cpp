#include "ClsHttp.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ClsScan.h"
#include "HostAccounts.h"
#include "HostDiary.h"
#include "HostDrivers.h"
#include "HostKeys.h"
#include "ServerSetup.h"
#include "SlotTable.h"

namespace nimbra {

namespace {

// Whole-file scans read and rewrite the disk, so they run off the event loops.
asio::thread_pool& blockingWork()
{
    static asio::thread_pool pool(2);
    return pool;
}

asio::awaitable<std::error_code> scanFileInPlace(std::string signatureFile, std::string path)
{
    int32_t found = 0;
    co_return Pestwatch::ClsScan(signatureFile).ScanFile(path, found);
}

}  // namespace

ClsHttp::ClsHttp(HostState& host, std::shared_ptr<const ServerSettings> settings, SlotTable& slots, int slot,
                 std::string clientIP, const std::string& tmpPath)
    : ClientIP(std::move(clientIP)),
      WhichSocket(slot),
      StartTime(std::chrono::system_clock::now()),
      m_host(host),
      m_settings(std::move(settings)),
      m_slots(slots),
      m_server(host.RegObj)
{
    configureServer(m_server, *m_settings, {WhichSocket, tmpPath, ClientIP, StartTime});
}

ClsHttp::~ClsHttp()
{
    m_slots.release(static_cast<int>(WhichSocket));
    WriteDiaryLine(m_host, {ClientIP, m_request.Method, m_request.RequestUrl, m_request.Logical_Path, ByteTotal,
                            m_responseCode});
}

Reqwell::InterpretOutcome ClsHttp::RunHttp(std::string_view bytes)
{
    if (m_outcome.state != Reqwell::InterpretState::NeedMore)
        return m_outcome;
    const bool scan = m_settings->DataScan == 1;
    m_outcome = m_server.Interpret(bytes, m_request, true, scan, m_rawRequestFile);
    if (m_outcome.state == Reqwell::InterpretState::Complete)
        LocalUrl = m_settings->RootPath + m_request.RequestUrl;
    return m_outcome;
}

std::optional<Response> ClsHttp::earlyAnswer()
{
    if (m_outcome.state == Reqwell::InterpretState::Refused) {
        if (m_outcome.status >= 500)
            std::fprintf(stderr, "nimbra: slot %d: %.*s\n", static_cast<int>(WhichSocket),
                         static_cast<int>(m_outcome.reason.size()), m_outcome.reason.data());
        return answer(std::to_string(m_outcome.status));
    }
    if (m_request.Method == "ERROR")
        return answer("405");
    return std::nullopt;
}

std::optional<Response> ClsHttp::respondAtOnce()
{
    if (auto early = earlyAnswer())
        return early;
    // Authentication is decided first: a refused token is always a 401.
    switch (CheckAuth(m_host, m_request.Authorization)) {
    case AuthDecision::Accepted:
        break;
    case AuthDecision::Refused:
        return answer("401");
    case AuthDecision::NeedsVerification:
        return std::nullopt;
    }
    if (!mayRun())
        return answer("403");
    m_admitted = true;
    if (uploadScanned() || m_request.IsPRG)
        return std::nullopt;
    return answerRequest();
}

asio::awaitable<Response> ClsHttp::respond()
{
    if (!m_admitted) {
        if (auto early = earlyAnswer())
            co_return std::move(*early);
        if (!co_await authenticated())
            co_return answer("401");
        if (!mayRun())
            co_return answer("403");
        m_admitted = true;
    }
    // An upload is cleaned before anything (a driver) reads it.
    if (uploadScanned())
        co_await scanUpload();
    if (m_request.IsPRG) {
        switch (co_await m_server.RunExtension()) {
        case Reqwell::DriverEnd::NotStarted:
            co_return internalError(m_server.lastError());
        case Reqwell::DriverEnd::Cancelled:
            co_return Response{};  // the connection is gone: nothing can be sent
        case Reqwell::DriverEnd::Signalled:
        case Reqwell::DriverEnd::Exited:
        case Reqwell::DriverEnd::TimeLimit:
            break;  // whatever the driver wrote by now is the answer
        }
    }
    co_return answerRequest();
}

Response ClsHttp::answerRequest()
{
    std::optional<Reqwell::Answer> answer = m_server.answerRequest();
    if (!answer)
        return internalError(m_server.lastError());
    m_responseCode = Reqwell::statusCode(answer->status);
    if (answer->hasBody)
        ByteTotal = static_cast<double>(answer->body.length);
    return Response{std::move(answer->head), std::move(answer->body)};
}

bool ClsHttp::uploadScanned() const
{
    return m_settings->DataScan == 1 && !m_rawRequestFile.empty();
}

asio::awaitable<bool> ClsHttp::authenticated()
{
    switch (CheckAuth(m_host, m_request.Authorization)) {
    case AuthDecision::Accepted:
        co_return true;
    case AuthDecision::Refused:
        co_return false;
    case AuthDecision::NeedsVerification:
        break;
    }
    // Verification hashes on the host's pool; its completion comes back to
    // this connection's loop. The operation is a named variable: GCC 12
    // destroys temporaries inside a co_await expression twice.
    auto executor = co_await asio::this_coro::executor;
    auto initiation = [this, executor](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        // The work guard keeps the loop running until the answer is back.
        auto work = std::make_shared<asio::executor_work_guard<asio::any_io_executor>>(executor);
        VerifyAuth(m_host, m_request.Authorization, [executor, shared, work](bool accepted) {
            asio::post(executor, [shared, work, accepted] { (*shared)(accepted); });
        });
    };
    auto verdict = asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(std::move(initiation),
                                                                                  asio::use_awaitable);
    co_return co_await std::move(verdict);
}

asio::awaitable<void> ClsHttp::scanUpload()
{
    // Named, not temporaries inside the co_await: GCC 12 destroys such
    // temporaries twice.
    auto scan = scanFileInPlace(m_host.AppPath + "Pestwatch/Pestwatch.ini", m_rawRequestFile);
    auto onPool = asio::co_spawn(blockingWork(), std::move(scan), asio::use_awaitable);
    const std::error_code error = co_await std::move(onPool);
    if (error)
        std::fprintf(stderr, "nimbra: slot %d: the upload could not be scanned whole (%s); it is answered as it is\n",
                     static_cast<int>(WhichSocket), error.message().c_str());
}

bool ClsHttp::mayRun() const
{
    return !m_request.IsPRG || MayRunDriver(m_host, m_request.RequestType, LocalUrl);
}

Response ClsHttp::answer(const std::string& code)
{
    m_responseCode = code;
    const std::optional<Reqwell::Status> status = Reqwell::statusOfCode(code);
    return Response{status ? m_server.headOf(*status) : std::string(), {}};
}

Response ClsHttp::internalError(const std::string& what)
{
    std::fprintf(stderr, "nimbra: slot %d, %s: %s; answered 500\n", static_cast<int>(WhichSocket),
                 m_request.RequestUrl.c_str(), what.c_str());
    ByteTotal = 0;
    return answer("500");
}

}  // namespace nimbra
