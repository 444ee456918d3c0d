#include "ClsHttp.h"

#include <cmath>

#include "AwaitJob.h"
#include "ClsScan.h"
#include "Diagnostics.h"
#include "HostAccounts.h"
#include "HostDiary.h"
#include "HostDrivers.h"
#include "HostKeys.h"
#include "ScannedBody.h"
#include "ServerSetup.h"
#include "SlotTable.h"

namespace nimbra {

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
    configureServer(m_server, *m_settings, {WhichSocket, tmpPath, ClientIP, StartTime, host.AppPath});
}

ClsHttp::~ClsHttp()
{
    // Before the slot is free: the next request on its number may write the
    // same file names.
    m_server.endRequest();
    m_slots.release(static_cast<int>(WhichSocket));
    WriteDiaryLine(m_host, {ClientIP, m_request.Method, m_request.RequestUrl, m_request.Logical_Path, ByteTotal,
                            m_responseCode});
}

Reqwell::InterpretOutcome ClsHttp::RunHttp(std::string_view bytes)
{
    if (m_outcome.state != Reqwell::InterpretState::NeedMore) {
        Reqwell::InterpretOutcome decided = m_outcome;
        decided.consumed = 0;  // nothing after the request is the request's
        return decided;
    }
    const bool scan = m_settings->DataScan == 1;
    m_outcome = m_server.Interpret(bytes, m_request, true, scan, m_rawRequestFile);
    if (m_outcome.state == Reqwell::InterpretState::Complete)
        LocalUrl = m_settings->RootPath + m_request.RequestUrl;
    return m_outcome;
}

ClsHttp::Admission ClsHttp::admit()
{
    // The interpreter reports the failures behind its 500 refusals itself.
    if (m_outcome.state == Reqwell::InterpretState::Refused)
        return refuse(std::to_string(m_outcome.status));
    if (m_request.Method == "ERROR")
        return refuse("405");
    // Authentication is decided first: a refused token is always a 401.
    switch (CheckAuth(m_host, m_request.Authorization)) {
    case AuthDecision::Accepted:
        return permitRun();
    case AuthDecision::Refused:
        return refuse("401");
    case AuthDecision::NeedsVerification:
        break;
    }
    return *(m_admission = Admission::MustWait);
}

ClsHttp::Admission ClsHttp::permitRun()
{
    if (!mayRun()) {
        platform::report(kMainProgram, "the request for " + m_request.RequestUrl + " is refused with 403: " +
                                           DriverRefusal(m_host, m_request.RequestType, LocalUrl));
        return refuse("403");
    }
    return *(m_admission = Admission::Admitted);
}

ClsHttp::Admission ClsHttp::refuse(std::string code)
{
    m_responseCode = std::move(code);
    return *(m_admission = Admission::AnswerNow);
}

std::optional<Response> ClsHttp::respondAtOnce()
{
    switch (admit()) {
    case Admission::AnswerNow:
        return answerCode();
    case Admission::MustWait:
        return std::nullopt;
    case Admission::Admitted:
        break;
    }
    if (uploadScanned() || m_request.IsPRG)
        return std::nullopt;
    return answerRequest();
}

asio::awaitable<Response> ClsHttp::respond()
{
    if (!m_admission)
        admit();
    if (m_admission == Admission::MustWait) {
        // Awaited before the if, not in its condition: GCC 12 builds a
        // coroutine that resumes a frame it never started from that.
        const bool verified = co_await tokenVerified();
        if (verified)
            permitRun();
        else
            refuse("401");
    }
    if (m_admission == Admission::AnswerNow)
        co_return answerCode();
    // An upload is cleaned before anything (a driver) reads it.
    if (uploadScanned())
        co_await scanUpload();
    if (m_request.IsPRG) {
        switch (co_await m_server.RunExtension()) {
        case Reqwell::DriverEnd::NotStarted:
        case Reqwell::DriverEnd::Failed:
            co_return internalError();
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
        return internalError();
    m_responseCode = Reqwell::answerCode(*answer);
    if (answer->hasBody)
        ByteTotal = static_cast<double>(answer->body.length);
    Response response{std::move(answer->head), std::move(answer->body), nullptr};
    if (m_settings->DataScan == 1)
        scanOutgoingBody(response, signatureFile());
    return response;
}

bool ClsHttp::uploadScanned() const
{
    return m_settings->DataScan == 1 && !m_rawRequestFile.empty();
}

std::string ClsHttp::signatureFile() const
{
    return m_host.AppPath + std::string(Pestwatch::kSignatureFile);
}

asio::awaitable<bool> ClsHttp::tokenVerified()
{
    // Named, not a temporary inside the co_await: GCC 12 destroys such
    // temporaries twice.
    auto verdict = awaitJob(m_host.workers(),
                            [&host = m_host, token = m_request.Authorization] { return VerifyAuth(host, token); });
    co_return co_await std::move(verdict);
}

asio::awaitable<void> ClsHttp::scanUpload()
{
    // A scan that fails is reported by the scanner; the upload is then
    // answered as it is.
    auto scan = awaitJob(m_host.workers(), [signatureFile = signatureFile(), path = m_rawRequestFile] {
        int32_t found = 0;
        return Pestwatch::ClsScan(signatureFile).ScanFile(path, found);
    });
    co_await std::move(scan);
}

bool ClsHttp::mayRun() const
{
    return !m_request.IsPRG || MayRunDriver(m_host, m_request.RequestType, LocalUrl);
}

Response ClsHttp::answerCode()
{
    const std::optional<Reqwell::Status> status = Reqwell::statusOfCode(m_responseCode);
    return Response{status ? m_server.headOf(*status) : std::string(), {}, nullptr};
}

Response ClsHttp::internalError(std::string_view unreported)
{
    if (!unreported.empty())
        platform::report("nimbra", "slot " + std::to_string(static_cast<int>(WhichSocket)) + ", " +
                                       m_request.RequestUrl + ": " + std::string(unreported) + "; answered 500");
    ByteTotal = 0;
    m_responseCode = "500";
    return answerCode();
}

}  // namespace nimbra
