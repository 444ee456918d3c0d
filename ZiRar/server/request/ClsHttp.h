#pragma once
// The request handler: one per busy connection slot. It drives the
// connection's request interpreter through one request (configure, feed
// arrivals, admit, answer) and, when released, gives its slot back, leaves
// the diary line and starts the interpreter over for the connection's next
// request. It never touches the socket: the connection feeds it bytes and
// sends what it builds.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "FolderSharing.h"
#include "FolderUpload.h"
#include "DiaryFields.h"
#include "HostState.h"
#include "Response.h"
#include "Server.h"

namespace nimbra {

class SlotTable;

class ClsHttp {
public:
    // tmpPath: the private folder of the request files, fixed at start.
    // interpreter: the connection's, new or started over (Server.h); shared,
    // since a connection cut while it waits is torn down in no set order.
    // overTls: the connection speaks TLS, so its requests are never sent
    // over to HTTPS.
    ClsHttp(HostState& host, std::shared_ptr<const ServerSettings> settings, SlotTable& slots, int slot,
            std::string clientIP, const std::string& tmpPath, std::shared_ptr<Reqwell::Server> interpreter,
            bool overTls = false);
    // The release: what the request wrote is removed, the slot is
    // free again and the diary line is written.
    ~ClsHttp();
    ClsHttp(const ClsHttp&) = delete;
    ClsHttp& operator=(const ClsHttp&) = delete;

    std::string ClientIP;
    double WhichSocket = 0;
    double ByteTotal = 0;
    std::chrono::system_clock::time_point StartTime;
    std::string LocalUrl;

    // One arrival of bytes; says whether the request is complete, and how
    // many of the bytes were the request's (InterpretOutcome.h).
    Reqwell::InterpretOutcome RunHttp(std::string_view bytes);
    // Once RunHttp said Complete or Refused: the answer, when nothing must be
    // awaited first; nothing when credentials must be verified, an upload
    // scanned or a driver run (respond() then takes over).
    std::optional<Response> respondAtOnce();
    // The answer, awaiting whatever it needs.
    asio::awaitable<Response> respond();

    // The 500 answer for a failure that left no answer. unreported: what
    // failed, when nobody has said it yet (an exception the connection
    // caught); a component that failed has reported itself already.
    Response internalError(std::string_view unreported = {});

    const std::string& responseCode() const { return m_responseCode; }
    // The request's head has arrived whole (or it was refused): the
    // connection no longer waits for it.
    bool headArrived() const
    {
        return m_server.headTaken() || m_outcome.state == Reqwell::InterpretState::Refused;
    }
    const Reqwell::HTTPINFO& request() const { return m_request; }
    // The request's head as it arrived (empty until it did).
    std::string_view head() const { return m_server.head(); }
    // The request was read to its end and not refused: nothing of it is
    // left on the wire, so a next request may follow on the connection.
    bool wholeRequest() const
    {
        return m_outcome.state == Reqwell::InterpretState::Complete && m_request.Method != "ERROR";
    }
    // The connection carries another request: the release leaves the slot
    // taken, and the connection hands it to its next handler.
    void keepSlot() { m_keepSlot = true; }
    // The body is an upload being written as it arrives: the connection
    // counts its time from the last arrival, as it does while sending.
    bool streamsUpload() const { return m_upload && m_upload->refusal() == 0; }

    // How the connection ended the request, told before the release for the
    // diary line: of the answer (its head headBytes long, then its body),
    // wireBytes went out; timedOut: the connection's time ran out.
    void noteEnd(uint64_t headBytes, uint64_t wireBytes, bool timedOut);

private:
    // The one admission step: answer now (a refusal, its code in
    // m_responseCode), admitted, or a token must be verified first.
    enum class Admission { AnswerNow, Admitted, MustWait };
    Admission admit();
    Admission permitRun();
    Admission refuse(std::string code);
    asio::awaitable<bool> tokenVerified();
    bool mayRun() const;
    bool uploadScanned() const;
    asio::awaitable<void> scanUpload();
    std::string signatureFile() const;
    void leaveDiaryLine();
    std::string_view requestLine() const;
    int sentStatus() const;
    Response answerRequest();
    Response answerWith(Reqwell::Answer answer);
    // Folder sharing's claim on the request, asked once (FolderSharing.h).
    bool claimedBySharing();
    Response sharedResponse(sharing::SharedReply reply);
    // Folder uploads' claim on a POST's or PUT's body, at its head (FolderUpload.h).
    Reqwell::BodyReceiver* claimUpload(const Reqwell::HTTPINFO& record, const Reqwell::Framing& framing,
                                       std::string_view head);
    AuthNeed authNeed() const { return m_upload ? AuthNeed::Always : AuthNeed::AsSet; }
    void leaveUploadLines(const DiaryFields& request);
    // The head of m_responseCode alone, or the answer prepared at admission.
    Response answerCode();

    HostState& m_host;
    std::shared_ptr<const ServerSettings> m_settings;
    SlotTable& m_slots;
    std::shared_ptr<Reqwell::Server> m_interpreter;
    Reqwell::Server& m_server;  // *m_interpreter
    Reqwell::HTTPINFO m_request;
    Reqwell::InterpretOutcome m_outcome;
    std::string m_rawRequestFile;  // named by Interpret for a scanned POST
    std::string m_responseCode;
    std::optional<Admission> m_admission;  // decided once, by whichever respond comes first
    std::optional<Reqwell::Answer> m_prepared;  // an answer decided at admission (HTTPS's own address)
    std::optional<std::unique_ptr<sharing::FolderSharing>> m_sharing;  // asked once
    std::optional<Reqwell::FreshStat> m_plainFile;  // what sharing found and left to the ordinary answer
    std::unique_ptr<sharing::FolderUpload> m_upload;
    // For the diary: a byte of the request arrived, its credentials were
    // accepted, and what the connection said of its end.
    bool m_arrived = false;
    bool m_signedIn = false;
    uint64_t m_headBytesOut = 0;
    uint64_t m_wireBytesOut = 0;
    bool m_timedOut = false;
    bool m_keepSlot = false;
    const bool m_overTls;
};

}  // namespace nimbra
