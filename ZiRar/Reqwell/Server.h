#pragma once
// The request interpreter: one Server per request, or one per connection
// started over for each of its requests. The connection sets the
// properties, calls ClearData, feeds every arrival to Interpret until it says
// Complete (or Refused), and then asks ResponseUrl for the answer. Nothing
// here waits: the caller's event loop delivers later arrivals.
//
// Extension requests (IsPRG) go through an exchange with a driver program:
// Interpret publishes the information text (information mailbox, and the
// ".ini" file when bPrint); RunExtension, awaited between Interpret and
// ResponseUrl, runs the driver until it signals or its time is up; ResponseUrl
// then answers the driver's ".out" file with the output type it reported.
// When the registration names one of this installation's built-in drivers
// (BuiltInDrivers.h), RunExtension carries the driver out itself instead,
// and nothing of the exchange that only that driver would read is made.
//
// The raw request file holds the request's head and its body, and never a
// byte past the body's end (InterpretOutcome.h): the head as it arrived, or,
// above a chunked body, which is stored decoded, a head that frames it by
// its decoded length (StoredHead.h); so a driver reads the body and its real
// length ("Content Length"). Every method's body is read to its end, so its
// bytes are never taken for what follows; a driver gets it whatever the
// method, and a file's answer leaves it unread on disk (unless an upload
// scan wants it). A body that would not fit in the temporary folder's
// file system (less a reserve for everyone else) is refused with 413 at its
// head, before any of it is written; a write that still fails for lack of
// space is refused with 413 too.
//
// Owns its raw request file descriptor and its end of the exchange (the two
// mailboxes) for its whole life. The temporary files of a refused request
// are removed at the refusal, and endRequest() removes those of any other,
// however it ended (answered, its client gone, its time up, the server
// stopping), so a request leaves nothing on disk. Its own failures (the
// temporary folder, the raw request file, the mailboxes, the ".ini" file, the
// answering file, a driver that cannot start) are reported on the
// diagnostics sink where they happen, and kept in lastError().
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "BodyReceiver.h"
#include "BuiltInDrivers.h"
#include "ByteRange.h"
#include "DriverRun.h"
#include "ExchangeFiles.h"
#include "ExchangeHost.h"
#include "FileAnswer.h"
#include "HTTPINFO.h"
#include "HeadCollector.h"
#include "InterpretOutcome.h"
#include "Mailbox.h"
#include "Registry.h"
#include "RequestBody.h"
#include "ResponseBody.h"
#include "ResponseHead.h"
#include "UniqueFd.h"

namespace Reqwell {

class BuiltInRun;
struct ParsedRequest;

class Server {
public:
    // Properties, stored as written and never validated.
    double WhichSocket = 0;  // connection number; its decimal text names the temporary files
    std::string TmpPath;     // private folder of the temporary files, ending in "/"
    std::string ClientIP;    // "Remote Address" of the information text
    std::string ServerName;  // "Server Name", and the realm of a 401
    int32_t Server_Port = 0;
    std::string Document_Root;  // physical path = Document_Root followed by RequestUrl
    // The program's own pages: a RequestUrl under "/nimbrahelp/" is answered
    // from this folder (its Document_Root for that request) whatever the
    // site's root, so moving the root never breaks the help. "" serves them
    // from Document_Root like any other path.
    std::string HelpRoot;
    int32_t RunMaxTime = 0;     // kept only
    std::chrono::system_clock::time_point StartTime;  // the driver's time allowance counts from it
    int32_t MaxTime = 0;        // seconds a driver may run, from StartTime
    int32_t RootKey = 0;        // registry root of the driver registrations
    std::string PathKey;        // registry path of the registrations; the type is appended
    // This installation's folder, ending in "/": its built-in drivers run in
    // process. "" runs every driver as a program.
    std::string AppPath;
    // Set before ClearData. When true, ClearData leaves the disk alone, and
    // the files of an earlier request on the same number are deleted and the
    // raw request file written only for a request that needs them: one that
    // a driver will read (a built-in one reads only a body), an upload that
    // will be scanned (DataScan), or one
    // that did not arrive whole with its first arrival (it is then kept on
    // disk as it grows, so a waiting request can be seen in its file). Every
    // reader gets the same bytes as without it; the names in files() are
    // fixed only then. A request that nobody reads costs no file work.
    bool OnDemandFiles = false;
    // Asked once, when a POST's or a PUT's head is parsed: a request it
    // claims is no driver's, its body goes to the receiver and nothing of it
    // to the disk here (BodyReceiver.h).
    BodyClaim ClaimBody;

    // Registry reads go through a default Registry made on first use.
    Server();
    explicit Server(Apiloft::Registry registry);
    ~Server();
    Server(Server&&) noexcept;
    Server& operator=(Server&&) noexcept;

    // Makes TmpPath when missing, deletes the files an earlier request on the
    // same WhichSocket left, and fixes the five file names (with
    // OnDemandFiles, all of this waits until a request needs its files).
    void ClearData();

    // Takes from ByteData what belongs to the request (outcome.consumed) and
    // stores it in the raw request file. The call that completes the head
    // parses it and fills HttpRequest (the only call that writes it). A
    // request is Complete once its whole body is stored (Content-Length
    // bytes, or a chunked body up to its end, whose decoded length request()
    // then holds); for an upload (a POST, or any request with a body), with
    // DataScan, the completing call names the raw request file in tFile.
    InterpretOutcome Interpret(std::string_view ByteData, HTTPINFO& HttpRequest, bool bPrint, bool DataScan,
                               std::string& tFile);
    InterpretOutcome Interpret(std::string_view ByteData, HTTPINFO& HttpRequest, bool bPrint = false);

    // The head alone of a status the caller chose (401 with ServerName as
    // its realm). "" for 200 and 206: those answer a file, which only
    // answerRequest() does.
    std::string headOf(Status status) const;
    // The answer to the complete request: 200 or 206 with its body, the head
    // alone for HEAD, or 404. Nothing when a file operation fails; the
    // failure is reported (and kept in lastError()), and the caller answers
    // 500 without describing it again. fresh: a stat() of a path taken for
    // this request already, used when it is the file answered.
    std::optional<Answer> answerRequest(const FreshStat* fresh = nullptr);

    // The two above under one call, with the status as three digits. With a
    // ResponseCode from the caller: headOf that code (any code without a
    // head gives an empty head). Otherwise answerRequest(): the body goes to
    // FileDataB and its length to ByteTotal, which are left as passed for
    // HEAD and 404. False when answerRequest() gives nothing.
    bool ResponseUrl(std::string& ResponseHead, double& ByteTotal, ResponseBody& FileDataB,
                     std::string& ResponseCode);

    // Once the request has ended, answered or not (its client left, its time
    // ran out, the server stops): removes what it wrote, the driver's answer
    // included. Whoever still holds one of its files open reads on.
    void endRequest();

    // Once endRequest() has run: ready for the connection's next request as
    // a new Server would be, and what the last one held (its exchange, its
    // built-in run) is let go. The properties stay as they are, with their
    // memory, so a connection that sets them to the same values again for
    // every request allocates nothing for them.
    void startOver() noexcept;

    const HTTPINFO& request() const { return m_record; }
    // The head has arrived and was accepted (the body may still be on its way).
    bool headTaken() const { return m_phase == Phase::Body || m_phase == Phase::Complete; }
    const ByteRange& range() const { return m_range; }
    const std::string& lastError() const { return m_lastError; }
    // A POST, or a request of any method that announced a body.
    bool hasBody() const;

    // Starts the registered driver with the exchange's argument ([Parameter
    // ","] information handle "," close handle "," ".ini" "," ".close") and
    // awaits its end (DriverRun.h), or carries out a built-in driver; its
    // whole process group is ended before this returns, also when the
    // awaiting coroutine is cancelled. NotStarted, with lastError(), when the
    // driver cannot be started or the request is no complete extension
    // request, and Failed when it ended without an answer (the caller
    // answers 500 to both); the cause is reported.
    asio::awaitable<DriverEnd> RunExtension();
    DriverKind driverKind() const { return m_driverKind; }
    // The request's head as it arrived, without its CR LF CR LF.
    std::string_view head() const { return m_head.head(); }

    // Exchange: what running an extension driver needs.
    const ExchangeFiles& files() const { return m_files; }
    const std::string& informationText() const { return m_informationText; }  // UTF-8
    // Made by Interpret for an extension request; null before, and for others.
    platform::Mailbox* informationMailbox() { return m_exchange ? &m_exchange->informationMailbox() : nullptr; }
    const platform::Mailbox* closeMailbox() const { return m_exchange ? &m_exchange->closeMailbox() : nullptr; }
    // The registration's "Command" and "Parameter" for the request's type.
    std::string driverCommand();
    std::string driverParameter();
    // The mailbox's "Output Type = " line first, the ".ini" file's [System]
    // "Output Type" second; "" when the driver set neither.
    std::string outputType() const;

private:
    enum class Phase { Head, Body, Complete, Refused };
    // Where arrivals go: to the raw request file, nowhere yet (OnDemandFiles,
    // decided by the first arrival), or nowhere (nobody reads them).
    enum class Storage { OnDisk, Deferred, Skipped };

    InterpretOutcome refuse(int status, std::string_view reason);
    bool storeBytes(std::string_view bytes);
    bool storeHead(std::string_view lastPiece);
    bool storeDecodedLength();
    bool failedWrite(const char* what);
    InterpretOutcome storageRefusal();
    bool prepareFiles();
    void discardFiles();
    bool filesRead(bool DataScan) const;
    bool uploaded(bool DataScan) const;
    uint64_t bodyRoom();
    InterpretOutcome takeHead(std::string_view bytes, HTTPINFO& HttpRequest, bool bPrint, bool DataScan,
                              std::string& tFile);
    InterpretOutcome takeBody(std::string_view bytes, std::string_view headBytes, bool DataScan, std::string& tFile);
    InterpretOutcome finish(bool DataScan, std::string& tFile);
    bool offerBody(ParsedRequest& parsed);
    InterpretOutcome takeClaimed(std::string_view bytes, std::size_t consumed, ParsedRequest& parsed,
                                 HTTPINFO& HttpRequest);
    InterpretOutcome passClaimedBody(std::string_view body, bool complete, std::size_t consumed);
    bool publishInformation();
    std::string buildInformation() const;
    asio::awaitable<DriverEnd> runProgramDriver();
    Apiloft::Registry& registry();
    std::string registryText(int32_t root, std::string_view key, std::string_view value);
    std::string driverValue(std::string_view value);
    std::string mediaType();
    // Keeps what failed in lastError() and reports it.
    void fail(std::string what);
    void takePropertiesOf(Server& other);

    std::optional<Apiloft::Registry> m_registry;
    ExchangeFiles m_files;
    platform::UniqueFd m_rawFile;
    uint64_t m_written = 0;    // how far the raw request file is written
    uint64_t m_bodyOffset = 0; // where the body starts in it
    std::optional<std::size_t> m_lengthAt;  // a chunked body's: where its decoded length goes in it
    int m_writeError = 0;  // errno of the raw request file's failed write
    Storage m_storage = Storage::OnDisk;
    HeadCollector m_head;
    RequestBody m_body;
    std::optional<uint64_t> m_bodyRoom;  // what a stored body may take, once asked
    Phase m_phase = Phase::Head;
    InterpretOutcome m_refusal;
    bool m_print = false;
    HTTPINFO m_record;
    ByteRange m_range;
    Conditions m_conditions;
    std::string m_informationText;
    std::optional<JointText::ExchangeHost> m_exchange;
    DriverKind m_driverKind = DriverKind::Program;
    std::unique_ptr<BuiltInRun> m_builtIn;
    BodyReceiver* m_receiver = nullptr;  // the claimant's, while the request lives
    std::string m_lastError;
};

}  // namespace Reqwell
