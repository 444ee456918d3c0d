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

// Only meaningful once the head is parsed.
bool Server::filesRead(bool DataScan) const
{
    // A driver carried out in process reads the raw request for its body alone.
    const bool driverReads = m_record.IsPRG && (m_driverKind == DriverKind::Program || !m_body.none());
    return driverReads || (DataScan && m_record.Method == "POST");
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

InterpretOutcome Server::outcome() const
{
    switch (m_phase) {
    case Phase::Complete:
        return {InterpretState::Complete};
    case Phase::Refused:
        return m_refusal;
    case Phase::Head:
    case Phase::Body:
        break;
    }
    return {InterpretState::NeedMore};
}

InterpretOutcome Server::Interpret(std::string_view ByteData, HTTPINFO& HttpRequest, bool bPrint)
{
    std::string unused;
    return Interpret(ByteData, HttpRequest, bPrint, false, unused);
}

InterpretOutcome Server::Interpret(std::string_view ByteData, HTTPINFO& HttpRequest, bool bPrint, bool DataScan,
                                   std::string& tFile)
{
    std::string_view headBytes;
    switch (m_phase) {
    case Phase::Refused:
        return m_refusal;
    case Phase::Complete:
        // Bytes after the request are kept with it, as they always were.
        if (m_storage == Storage::OnDisk && !storeBytes(ByteData))
            return storageRefusal();
        return outcome();
    case Phase::Head: {
        std::size_t consumed = 0;
        const InterpretOutcome head = takeHead(ByteData, consumed, HttpRequest, bPrint, DataScan);
        if (head.state == InterpretState::Refused || m_phase == Phase::Head)
            return head;
        headBytes = ByteData.substr(0, consumed);
        ByteData.remove_prefix(consumed);
        break;
    }
    case Phase::Body:
        break;
    }
    return takeBody(ByteData, headBytes, DataScan, tFile);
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
        m_rawFile.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!m_rawFile.valid()) {
            fail("opening the raw request file \"" + path + "\" failed (" + platform::systemReason(errno) +
                 "); the request is refused with 500");
            return false;
        }
    }
    if (!platform::writeAllBytes(m_rawFile.get(), bytes)) {
        m_writeError = errno;
        fail("writing the raw request file \"" + m_files.rawRequest() + "\" failed (" +
             platform::systemReason(m_writeError) + "); the request is refused with " +
             (isLackOfSpace(m_writeError) ? "413 and its files are removed" : "500"));
        return false;
    }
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

InterpretOutcome Server::takeHead(std::string_view bytes, std::size_t& consumed, HTTPINFO& HttpRequest, bool bPrint,
                                  bool DataScan)
{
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
        return {InterpretState::NeedMore};
    case HeadCollector::Result::BadLineEnd:
        return refuse(400, "the head holds a NUL, or a CR or LF outside a CR LF pair");
    case HeadCollector::Result::TooLong:
        return refuse(400, "the head is longer than 64 KiB");
    case HeadCollector::Result::Complete:
        break;
    }
    if (m_storage == Storage::OnDisk && !storeBytes(bytes.substr(0, consumed)))
        return storageRefusal();
    ParsedRequest parsed = parseRequestHead(m_head.head());
    if (!parsed.usable())
        return refuse(parsed.status, parsed.reason);
    m_record = std::move(parsed.record);
    if (!HelpRoot.empty() && m_record.RequestUrl.starts_with(kHelpPath))
        Document_Root = HelpRoot;
    m_range = parsed.range;
    m_print = bPrint;
    const std::string command = driverCommand();
    m_record.IsPRG = !command.empty();
    if (m_record.IsPRG)
        m_driverKind = builtInDriver(AppPath, command, driverParameter());
    // Only a POST waits for its body; the other methods are complete with the head.
    const bool post = m_record.Method == "POST";
    m_body = RequestBody(post ? parsed.framing : Framing{});
    // A body that stays in this arrival and that nobody reads is never stored.
    const uint64_t declared = post && parsed.framing.kind == BodyFraming::Length ? parsed.framing.length : 0;
    const bool stored = m_storage == Storage::OnDisk || filesRead(DataScan) || declared > bytes.size() - consumed;
    if (declared > 0 && stored && declared > bodyRoom())
        return refuse(413, "the body would not fit in the temporary folder's file system");
    HttpRequest = m_record;
    m_phase = Phase::Body;
    return {InterpretState::NeedMore};
}

InterpretOutcome Server::takeBody(std::string_view bytes, std::string_view headBytes, bool DataScan,
                                  std::string& tFile)
{
    std::size_t consumed = 0;
    std::string_view body;
    const RequestBody::Result result = m_body.take(bytes, consumed, body);
    if (result == RequestBody::Result::Malformed)
        return refuse(400, m_body.fault());
    const bool complete = result == RequestBody::Result::Complete;
    if (m_storage == Storage::Deferred) {
        // Decided by the first arrival, which completed the head.
        m_storage = complete && !filesRead(DataScan) ? Storage::Skipped : Storage::OnDisk;
        if (m_storage == Storage::OnDisk && !prepareFiles())
            return refuse(500, "the raw request file cannot be written");
        if (m_storage == Storage::OnDisk && !storeBytes(headBytes))
            return storageRefusal();
    }
    if (m_storage == Storage::OnDisk) {
        // A chunked body's size shows only as it grows (a declared one was
        // measured at the head).
        if (m_body.framing() == BodyFraming::Chunked && m_body.length() > bodyRoom())
            return refuse(413, "the body would not fit in the temporary folder's file system");
        if (!storeBytes(body) || !storeBytes(bytes.substr(consumed)))
            return storageRefusal();
    }
    if (!complete)
        return {InterpretState::NeedMore};
    if (m_body.framing() == BodyFraming::Chunked)
        m_record.Length = static_cast<double>(m_body.length());
    return finish(DataScan, tFile);
}

InterpretOutcome Server::finish(bool DataScan, std::string& tFile)
{
    m_phase = Phase::Complete;
    if (DataScan && m_record.Method == "POST")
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
