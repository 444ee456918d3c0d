#include "ClsHttp.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "AwaitJob.h"
#include "ClsScan.h"
#include "Diagnostics.h"
#include "HostAccounts.h"
#include "HostDiary.h"
#include "HostDrivers.h"
#include "HostKeys.h"
#include "HttpsRoutes.h"
#include "ScannedBody.h"
#include "WebText.h"
#include "ServerSetup.h"
#include "SlotTable.h"

namespace nimbra {

ClsHttp::ClsHttp(HostState& host, std::shared_ptr<const ServerSettings> settings, SlotTable& slots, int slot,
                 std::string clientIP, const std::string& tmpPath, std::shared_ptr<Reqwell::Server> interpreter,
                 bool overTls)
    : ClientIP(std::move(clientIP)),
      WhichSocket(slot),
      StartTime(std::chrono::system_clock::now()),
      m_host(host),
      m_settings(std::move(settings)),
      m_slots(slots),
      m_interpreter(std::move(interpreter)),
      m_server(*m_interpreter),
      m_overTls(overTls)
{
    configureServer(m_server, *m_settings, {WhichSocket, tmpPath, ClientIP, StartTime, host.AppPath});
    m_server.ClaimBody = [this](const Reqwell::HTTPINFO& record, const Reqwell::Framing& framing,
                                std::string_view head) { return claimUpload(record, framing, head); };
}

Reqwell::BodyReceiver* ClsHttp::claimUpload(const Reqwell::HTTPINFO& record, const Reqwell::Framing& framing,
                                            std::string_view head)
{
    const int httpsPort = m_settings->UseHttps == 1 ? m_settings->HttpsPort : 0;
    m_upload = sharing::FolderUpload::claim(m_host, *m_settings, {record, framing, head, httpsPort});
    if (!m_upload)
        return nullptr;
    const AuthDecision account = CheckAuth(m_host, record.Authorization, AuthNeed::Always);
    if (account == AuthDecision::Refused)
        m_upload->refuse(401);
    if (account == AuthDecision::NeedsVerification && m_upload->refusal() == 0) {
        // The body goes on arriving into unnamed files meanwhile; a wrong
        // account stops it at the next arrival, and nothing is named before
        // the admission has the verdict.
        auto verdict = std::make_shared<std::atomic<sharing::AccountCheck>>(sharing::AccountCheck::Pending);
        m_upload->watchAccount(verdict);
        m_host.workers().post([&host = m_host, token = record.Authorization, verdict] {
            bool accepted = false;
            try {
                accepted = VerifyAuth(host, token, AuthNeed::Always);
            } catch (const std::exception&) {
            }
            verdict->store(accepted ? sharing::AccountCheck::Accepted : sharing::AccountCheck::Refused);
        });
    }
    return m_upload.get();
}

ClsHttp::~ClsHttp()
{
    // Before the slot is free: the next request on its number may write the
    // same file names.
    m_server.endRequest();
    if (!m_keepSlot)
        m_slots.release(static_cast<int>(WhichSocket));
    leaveDiaryLine();
    // What the request held (a driver's mailboxes, say) goes with it, as it
    // went with an interpreter of its own.
    m_server.ClaimBody = nullptr;  // it names this handler
    m_server.startOver();
}

void ClsHttp::noteEnd(uint64_t headBytes, uint64_t wireBytes, bool timedOut)
{
    m_headBytesOut = headBytes;
    m_wireBytesOut = wireBytes;
    m_timedOut = timedOut;
}

void ClsHttp::leaveDiaryLine()
{
    if (m_settings->UseDiary != 1)
        return;
    const std::string user = m_signedIn ? SignedInUser(m_host, m_request.Authorization, authNeed()) : std::string();
    DiaryFields fields{ClientIP, m_request.Method, m_request.RequestUrl, m_request.Logical_Path, ByteTotal,
                       m_responseCode};
    fields.requestArrived = m_arrived;
    fields.RequestLine = requestLine();
    fields.User = user;
    fields.Status = sentStatus();
    fields.BodyBytesSent = m_wireBytesOut > m_headBytesOut ? m_wireBytesOut - m_headBytesOut : 0;
    fields.Referer = m_request.Referer;
    fields.User_Agent = m_request.User_Agent;
    if (m_upload && !m_upload->stored().empty())
        leaveUploadLines(fields);
    else
        WriteDiaryLine(m_host, *m_settings, fields);
}

// One line for each file an upload stored, with its path and length.
void ClsHttp::leaveUploadLines(const DiaryFields& request)
{
    static constexpr std::string_view kStored = "201";
    for (const sharing::StoredFile& file : m_upload->stored()) {
        const std::string line = m_request.Method + " " + sharing::percentEncoded(file.urlPath, true) + " " +
                                 m_request.VerSion;
        DiaryFields fields = request;
        fields.RequestUrl = file.urlPath;
        fields.Logical_Path = {};
        fields.ByteTotal = static_cast<double>(file.bytes);
        fields.ResponseCode = kStored;
        fields.RequestLine = line;
        fields.Status = 201;
        fields.BodyBytesSent = file.bytes;
        WriteDiaryLine(m_host, *m_settings, fields);
    }
}

// The head's first line, once it arrived whole: a refused head is kept
// whole unless the interpreter could not collect it.
std::string_view ClsHttp::requestLine() const
{
    const std::string_view head = m_server.head();
    const size_t end = head.find("\r\n");
    if (end == std::string_view::npos && m_outcome.state == Reqwell::InterpretState::NeedMore)
        return {};
    return head.substr(0, end);
}

// What the diary's Combined form logs as the status: the answer's, once any
// of it went out; for a request left unanswered, 499 when it had arrived
// whole (the client left before its answer, as nginx logs it), else 408 when
// its time ran out and 400 when its client left first.
int ClsHttp::sentStatus() const
{
    if (m_wireBytesOut > 0) {
        int status = 0;
        const auto [end, ec] =
            std::from_chars(m_responseCode.data(), m_responseCode.data() + m_responseCode.size(), status);
        return ec == std::errc() && status >= 100 && status <= 599 ? status : 500;
    }
    if (m_outcome.state != Reqwell::InterpretState::NeedMore)
        return 499;
    return m_timedOut ? 408 : 400;
}

Reqwell::InterpretOutcome ClsHttp::RunHttp(std::string_view bytes)
{
    if (m_outcome.state != Reqwell::InterpretState::NeedMore) {
        Reqwell::InterpretOutcome decided = m_outcome;
        decided.consumed = 0;  // nothing after the request is the request's
        return decided;
    }
    m_arrived = true;
    const bool scan = m_settings->DataScan == 1;
    m_outcome = m_server.Interpret(bytes, m_request, true, scan, m_rawRequestFile);
    if (m_outcome.state == Reqwell::InterpretState::Complete)
        LocalUrl = m_server.Document_Root + m_request.RequestUrl;
    return m_outcome;
}

ClsHttp::Admission ClsHttp::admit()
{
    // The interpreter reports the failures behind its 500 refusals itself.
    if (m_outcome.state == Reqwell::InterpretState::Refused)
        return refuse(std::to_string(m_outcome.status));
    if (m_request.Method == "ERROR")
        return refuse("405");
    // HTTPS's own addresses come before authentication (HttpsRoutes.h).
    const tls::ConnectionFacts connection{!m_overTls, m_host.HttpsListeningPort.load(std::memory_order_relaxed),
                                          tls::targetOfRequestLine(requestLine())};
    tls::HttpsRouting https = tls::routeHttps(m_host.AppPath, *m_settings, m_request, connection);
    switch (https.route) {
    case tls::HttpsRoute::Site:
        break;
    case tls::HttpsRoute::Hidden:
        return refuse("404");
    case tls::HttpsRoute::Failed:
        return refuse("500");
    case tls::HttpsRoute::Authority:
    case tls::HttpsRoute::Redirect:
        m_prepared = std::move(https.answer);
        return *(m_admission = Admission::AnswerNow);
    }
    // Authentication is decided first: a refused token is always a 401.
    switch (CheckAuth(m_host, m_request.Authorization, authNeed())) {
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
    m_signedIn = true;
    if (!mayRun()) {
        platform::reportRefusal(kMainProgram, "the request for " + m_request.RequestUrl + " is refused with 403: " +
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
    if (uploadScanned() || m_request.IsPRG || m_upload)
        return std::nullopt;
    if (claimedBySharing()) {
        if (!(*m_sharing)->answersAtOnce())
            return std::nullopt;
        return sharedResponse((*m_sharing)->answerAtOnce());
    }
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
    if (m_upload) {
        auto completing = m_upload->complete();
        sharing::SharedReply reply = co_await std::move(completing);
        co_return sharedResponse(std::move(reply));
    }
    if (claimedBySharing()) {
        auto answering = (*m_sharing)->answer();
        sharing::SharedReply reply = co_await std::move(answering);
        co_return sharedResponse(std::move(reply));
    }
    co_return answerRequest();
}

bool ClsHttp::claimedBySharing()
{
    if (!m_sharing)
        m_sharing = sharing::FolderSharing::claim(m_host, *m_settings,
                                                  {m_request, m_server.range(), m_server.TmpPath, &m_plainFile});
    return *m_sharing != nullptr;
}

Response ClsHttp::sharedResponse(sharing::SharedReply reply)
{
    m_responseCode = std::move(reply.code);
    ByteTotal = static_cast<double>(reply.bodyBytes);
    // An archive scans each file as it reads it.
    if (m_settings->DataScan == 1 && !reply.response.filter)
        scanOutgoingBody(reply.response, signatureFile());
    return std::move(reply.response);
}

Response ClsHttp::answerRequest()
{
    std::optional<Reqwell::Answer> answer = m_server.answerRequest(m_plainFile ? &*m_plainFile : nullptr);
    if (!answer)
        return internalError();
    return answerWith(std::move(*answer));
}

Response ClsHttp::answerWith(Reqwell::Answer answer)
{
    m_responseCode = Reqwell::answerCode(answer);
    if (answer.hasBody)
        ByteTotal = static_cast<double>(answer.body.length);
    Response response{std::move(answer.head), std::move(answer.body), nullptr};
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
    auto verdict = awaitJob(m_host.workers(), [&host = m_host, token = m_request.Authorization, need = authNeed()] {
        return VerifyAuth(host, token, need);
    });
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
    if (m_prepared)
        return answerWith(*std::exchange(m_prepared, std::nullopt));
    if (m_upload && m_upload->refusal() != 0 && m_responseCode != "401")
        return sharedResponse(m_upload->refusalReply());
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
