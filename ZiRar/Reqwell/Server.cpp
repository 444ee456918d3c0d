#include "Server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "BuiltInRun.h"
#include "Diagnostics.h"
#include "FileText.h"
#include "Paths.h"
#include "RequestParser.h"
#include "StoredHead.h"

namespace Reqwell {

namespace {

// What a stored body leaves free in the temporary folder's file system for
// everyone else: a twentieth of it, at most 256 MiB.
constexpr uint64_t kMaxReserveBytes = 256ull << 20;

// Where the help pages are addressed, under HelpRoot.
constexpr std::string_view kHelpPath = "/nimbrahelp/";

bool isLackOfSpace(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

}  // namespace

Server::Server() = default;
Server::Server(Apiloft::Registry registry) : m_registry(std::move(registry)) {}
Server::~Server() = default;
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;

void Server::startOver() noexcept
{
    Server next;
    next.m_registry = std::move(m_registry);
    next.takePropertiesOf(*this);
    *this = std::move(next);
}

// A property left out here is only made anew when it is set again.
void Server::takePropertiesOf(Server& other)
{
    WhichSocket = other.WhichSocket;
    TmpPath = std::move(other.TmpPath);
    ClientIP = std::move(other.ClientIP);
    ServerName = std::move(other.ServerName);
    Server_Port = other.Server_Port;
    Document_Root = std::move(other.Document_Root);
    HelpRoot = std::move(other.HelpRoot);
    RunMaxTime = other.RunMaxTime;
    StartTime = other.StartTime;
    MaxTime = other.MaxTime;
    RootKey = other.RootKey;
    PathKey = std::move(other.PathKey);
    AppPath = std::move(other.AppPath);
    OnDemandFiles = other.OnDemandFiles;
    ClaimBody = std::move(other.ClaimBody);
}

void Server::fail(std::string what)
{
    m_lastError = std::move(what);
    platform::report("nimbra", m_lastError);
}

void Server::ClearData()
{
    m_rawFile.reset();
    if (OnDemandFiles) {
        m_files = ExchangeFiles();
        m_storage = Storage::Deferred;
        return;
    }
    m_storage = Storage::OnDisk;
    prepareFiles();
}

bool Server::prepareFiles()
{
    std::error_code ec;
    if (m_files.clear(TmpPath, WhichSocket, ec))
        return true;
    fail("the temporary folder \"" + TmpPath + "\" cannot be used (" + ec.message() +
         "), so the request cannot be stored and is refused with 500");
    return false;
}

bool Server::hasBody() const
{
    return m_record.Method == "POST" || m_body.framing() != BodyFraming::None;
}

// An upload that the caller scans before anything reads it. Only meaningful
// once the head is parsed.
bool Server::uploaded(bool DataScan) const
{
    return DataScan && hasBody();
}

// Only meaningful once the head is parsed.
bool Server::filesRead(bool DataScan) const
{
    // A driver carried out in process reads the raw request for its body alone.
    const bool driverReads = m_record.IsPRG && (m_driverKind == DriverKind::Program || !m_body.none());
    return driverReads || uploaded(DataScan);
}

InterpretOutcome Server::refuse(int status, std::string_view reason)
{
    m_phase = Phase::Refused;
    m_refusal = {InterpretState::Refused, status, reason};
    // Nothing will read what a refused request wrote.
    discardFiles();
    return m_refusal;
}

void Server::discardFiles()
{
    m_rawFile.reset();
    if (m_storage == Storage::OnDisk && m_files.ready()) {
        ::unlink(m_files.rawRequest().c_str());
        ::unlink(m_files.information().c_str());
    }
    m_storage = Storage::Skipped;
}

void Server::endRequest()
{
    m_rawFile.reset();
    if (m_files.ready())
        m_files.remove();
    m_storage = Storage::Skipped;
}

InterpretOutcome Server::Interpret(std::string_view ByteData, HTTPINFO& HttpRequest, bool bPrint)
{
    std::string unused;
    return Interpret(ByteData, HttpRequest, bPrint, false, unused);
}

InterpretOutcome Server::Interpret(std::string_view ByteData, HTTPINFO& HttpRequest, bool bPrint, bool DataScan,
                                   std::string& tFile)
{
    switch (m_phase) {
    case Phase::Refused:
        return m_refusal;
    case Phase::Complete:
        // Whatever follows the request is not the request's: none of it is taken.
        return {InterpretState::Complete};
    case Phase::Head:
        return takeHead(ByteData, HttpRequest, bPrint, DataScan, tFile);
    case Phase::Body:
        break;
    }
    return takeBody(ByteData, {}, DataScan, tFile);
}

bool Server::storeBytes(std::string_view bytes)
{
    if (!m_files.ready()) {
        if (m_lastError.empty())
            fail("Interpret was called before ClearData named the temporary files; the request is refused with 500");
        return false;
    }
    if (!m_rawFile.valid()) {
        const std::string& path = m_files.rawRequest();
        m_rawFile.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        m_written = 0;
        if (!m_rawFile.valid()) {
            fail("opening the raw request file \"" + path + "\" failed (" + platform::systemReason(errno) +
                 "); the request is refused with 500");
            return false;
        }
    }
    if (!platform::writeAllAt(m_rawFile.get(), bytes.data(), bytes.size(), static_cast<off_t>(m_written)))
        return failedWrite("writing");
    m_written += bytes.size();
    return true;
}

bool Server::failedWrite(const char* what)
{
    m_writeError = errno;
    fail(std::string(what) + " the raw request file \"" + m_files.rawRequest() + "\" failed (" +
         platform::systemReason(m_writeError) + "); the request is refused with " +
         (isLackOfSpace(m_writeError) ? "413 and its files are removed" : "500"));
    return false;
}

// The end of the head, once it is parsed: the last piece as it arrived, or,
// above a chunked body, the head that frames the decoded body in place of
// whatever of the head was stored while it grew.
bool Server::storeHead(std::string_view lastPiece)
{
    if (m_body.framing() != BodyFraming::Chunked) {
        m_bodyOffset = m_head.bodyOffset();
        return storeBytes(lastPiece);
    }
    const HeadAboveDecodedBody stored = headAboveDecodedBody(m_head.head());
    if (m_written > 0) {
        if (::ftruncate(m_rawFile.get(), 0) != 0)
            return failedWrite("emptying");
        m_written = 0;
    }
    m_lengthAt = stored.lengthAt;
    m_bodyOffset = stored.text.size();
    return storeBytes(stored.text);
}

// A chunked body's decoded length, into the room its head keeps for it.
bool Server::storeDecodedLength()
{
    if (!m_lengthAt || !m_rawFile.valid())
        return true;
    const std::string digits = std::to_string(m_body.length());
    if (!platform::writeAllAt(m_rawFile.get(), digits.data(), digits.size(), static_cast<off_t>(*m_lengthAt)))
        return failedWrite("writing");
    return true;
}

InterpretOutcome Server::storageRefusal()
{
    if (isLackOfSpace(m_writeError))
        return refuse(413, "the temporary folder's file system is full");
    return refuse(500, "the raw request file cannot be written");
}

uint64_t Server::bodyRoom()
{
    if (!m_bodyRoom) {
        // When the file system cannot be asked, a failing write still says so.
        m_bodyRoom = UINT64_MAX;
        if (const auto space = platform::fileSystemSpace(TmpPath)) {
            const uint64_t reserve = std::min(space->size / 20, kMaxReserveBytes);
            m_bodyRoom = space->available > reserve ? space->available - reserve : 0;
        }
    }
    return *m_bodyRoom;
}

InterpretOutcome Server::takeHead(std::string_view bytes, HTTPINFO& HttpRequest, bool bPrint, bool DataScan,
                                  std::string& tFile)
{
    std::size_t consumed = 0;
    const HeadCollector::Result collected = m_head.feed(bytes, consumed);
    switch (collected) {
    case HeadCollector::Result::NeedMore:
        // A head in pieces is kept on disk as it grows, so that a waiting
        // request can be seen in its file.
        if (m_storage == Storage::Deferred) {
            m_storage = Storage::OnDisk;
            if (!prepareFiles())
                return refuse(500, "the raw request file cannot be written");
        }
        if (m_storage == Storage::OnDisk && !storeBytes(bytes))
            return storageRefusal();
        return {.state = InterpretState::NeedMore, .consumed = consumed};
    case HeadCollector::Result::BadLineEnd:
        return refuse(400, "the head holds a NUL, or a CR or LF outside a CR LF pair");
    case HeadCollector::Result::TooLong:
        return refuse(400, "the head is longer than 64 KiB");
    case HeadCollector::Result::Complete:
        break;
    }
    ParsedRequest parsed = parseRequestHead(m_head.head());
    if (!parsed.usable())
        return refuse(parsed.status, parsed.reason);
    if (offerBody(parsed))
        return takeClaimed(bytes, consumed, parsed, HttpRequest);
    m_record = std::move(parsed.record);
    if (!HelpRoot.empty() && m_record.RequestUrl.starts_with(kHelpPath))
        Document_Root = HelpRoot;
    m_range = parsed.range;
    m_conditions = std::move(parsed.conditions);
    m_print = bPrint;
    std::string command = driverCommand();
    if (!command.empty()) {
        // Which driver answers is what the store says now, not what a cache
        // kept before another program changed it. A file's request is spared
        // the look: a driver registered an instant ago answers from its next
        // request on.
        registry().refreshCachedReads();
        command = driverCommand();
    }
    m_record.IsPRG = !command.empty();
    if (m_record.IsPRG)
        m_driverKind = builtInDriver(AppPath, command, driverParameter());
    // Every method's body is framed alike, so none of it is ever taken for
    // what follows; the methods that HTTP gives no body to get it too.
    m_body = RequestBody(parsed.framing);
    const std::string_view headBytes = bytes.substr(0, consumed);
    if (m_storage == Storage::OnDisk && !storeHead(headBytes))
        return storageRefusal();
    // A body that stays in this arrival and that nobody reads is never stored.
    const uint64_t declared = parsed.framing.kind == BodyFraming::Length ? parsed.framing.length : 0;
    const bool stored = m_storage == Storage::OnDisk || filesRead(DataScan) || declared > bytes.size() - consumed;
    if (declared > 0 && stored && declared > bodyRoom())
        return refuse(413, "the body would not fit in the temporary folder's file system");
    HttpRequest = m_record;
    m_phase = Phase::Body;
    InterpretOutcome outcome = takeBody(bytes.substr(consumed), headBytes, DataScan, tFile);
    outcome.consumed += consumed;
    return outcome;
}

// headBytes: the arrival's part of the head, when it completed the head in
// this arrival and nothing of the request was stored yet.
InterpretOutcome Server::takeBody(std::string_view bytes, std::string_view headBytes, bool DataScan,
                                  std::string& tFile)
{
    std::size_t consumed = 0;
    std::string_view body;
    const RequestBody::Result result = m_body.take(bytes, consumed, body);
    if (result == RequestBody::Result::Malformed)
        return refuse(400, m_body.fault());
    const bool complete = result == RequestBody::Result::Complete;
    if (m_receiver)
        return passClaimedBody(body, complete, consumed);
    if (m_storage == Storage::Deferred) {
        // Decided by the first arrival, which completed the head.
        m_storage = complete && !filesRead(DataScan) ? Storage::Skipped : Storage::OnDisk;
        if (m_storage == Storage::OnDisk && !prepareFiles())
            return refuse(500, "the raw request file cannot be written");
        if (m_storage == Storage::OnDisk && !storeHead(headBytes))
            return storageRefusal();
    }
    if (m_storage == Storage::OnDisk) {
        // A chunked body's size shows only as it grows (a declared one was
        // measured at the head).
        if (m_body.framing() == BodyFraming::Chunked && m_body.length() > bodyRoom())
            return refuse(413, "the body would not fit in the temporary folder's file system");
        if (!storeBytes(body))
            return storageRefusal();
    }
    if (!complete)
        return {.state = InterpretState::NeedMore, .consumed = consumed};
    if (m_body.framing() == BodyFraming::Chunked) {
        m_record.Length = static_cast<double>(m_body.length());
        if (m_storage == Storage::OnDisk && !storeDecodedLength())
            return storageRefusal();
    }
    InterpretOutcome outcome = finish(DataScan, tFile);
    outcome.consumed = consumed;
    return outcome;
}

bool Server::offerBody(ParsedRequest& parsed)
{
    if (!ClaimBody)
        return false;
    if (parsed.record.Method == "POST") {
        m_receiver = ClaimBody(parsed.record, parsed.framing, m_head.head());
    } else if (parsed.record.Method == "ERROR") {
        ParsedRequest put = parseRequestHead(m_head.head(), true);
        if (!put.usable() || put.record.Method != "PUT")
            return false;
        m_receiver = ClaimBody(put.record, put.framing, m_head.head());
        if (m_receiver)
            parsed = std::move(put);
    }
    return m_receiver != nullptr;
}

InterpretOutcome Server::takeClaimed(std::string_view bytes, std::size_t consumed, ParsedRequest& parsed,
                                     HTTPINFO& HttpRequest)
{
    m_record = std::move(parsed.record);
    m_range = parsed.range;
    m_body = RequestBody(parsed.framing);
    // Whatever of a slow head was stored goes: nothing of this request is the temporary folder's.
    discardFiles();
    if (m_receiver->refusal() != 0)
        return refuse(m_receiver->refusal(), "the claimant of the body refused it at its head");
    HttpRequest = m_record;
    m_phase = Phase::Body;
    std::string unused;
    InterpretOutcome outcome = takeBody(bytes.substr(consumed), {}, false, unused);
    outcome.consumed += consumed;
    return outcome;
}

InterpretOutcome Server::passClaimedBody(std::string_view body, bool complete, std::size_t consumed)
{
    if (!body.empty() && !m_receiver->receive(body))
        return refuse(m_receiver->refusal(), "the claimant of the body refused it");
    if (!complete)
        return {.state = InterpretState::NeedMore, .consumed = consumed};
    if (m_body.framing() == BodyFraming::Chunked)
        m_record.Length = static_cast<double>(m_body.length());
    m_phase = Phase::Complete;
    return {.state = InterpretState::Complete, .consumed = consumed};
}

InterpretOutcome Server::finish(bool DataScan, std::string& tFile)
{
    m_phase = Phase::Complete;
    if (uploaded(DataScan))
        tFile = m_files.rawRequest();
    // A driver carried out in process reads the request itself: only its
    // text is made, no mailbox and no file.
    if (m_record.IsPRG && m_driverKind == DriverKind::NimbraCgi)
        m_informationText = buildInformation();
    else if (m_record.IsPRG && m_driverKind == DriverKind::Program && !publishInformation())
        return refuse(500, "the request information for the extension driver cannot be published");
    return {InterpretState::Complete};
}

}  // namespace Reqwell
