#include "Server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

#include "CodePage.h"
#include "Diagnostics.h"
#include "ExchangeArgument.h"
#include "FileText.h"
#include "InformationText.h"
#include "Profile.h"
#include "RequestParser.h"
#include "ResponseHead.h"
#include "SmallFileCache.h"

namespace Reqwell {

namespace {

enum class OpenResult { Found, Missing, Failed };

std::string errnoText(int error)
{
    return std::strerror(error);
}

// A name that is missing, or names anything but a regular file (a folder, a
// FIFO that would block the reader), is not found.
OpenResult openRegularFile(const std::string& path, FileHandle& file, struct stat& info, int& error)
{
    file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) {
        error = errno;
        const bool missing = error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
        return missing ? OpenResult::Missing : OpenResult::Failed;
    }
    if (::fstat(file.get(), &info) != 0) {
        error = errno;
        return OpenResult::Failed;
    }
    return S_ISREG(info.st_mode) ? OpenResult::Found : OpenResult::Missing;
}

bool readRange(int fd, uint64_t offset, uint64_t length, std::string& bytes, int& error)
{
    bytes.resize(length);
    uint64_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : EIO;  // 0: the file shrank under us
            return false;
        }
        done += static_cast<uint64_t>(got);
    }
    return true;
}

// A POST's body length, kept to what 64 bits can count: a larger one never
// completes, and the connection's deadline ends it.
uint64_t bodyLength(double length)
{
    constexpr double limit = 9.0e18;
    return length >= limit ? static_cast<uint64_t>(limit) : static_cast<uint64_t>(length);
}

// The last `count` characters of UTF-8 text, never cutting one in two.
std::string_view lastCharacters(std::string_view text, int count)
{
    std::size_t start = text.size();
    while (start > 0 && count > 0) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80)
            --count;
    }
    return text.substr(start);
}

// A type that the store or a driver gave may not break the head's lines.
std::string headSafe(std::string type)
{
    for (std::size_t i = 0; i < type.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(type[i]);
        if (c < 0x20 || c == 0x7F) {
            type.resize(i);
            break;
        }
    }
    return type;
}

// Registry key names cannot hold the path separator; such a type is unregistered.
bool usableTypeKey(std::string_view type)
{
    return !type.empty() && type.find('\\') == std::string_view::npos;
}

}  // namespace

Server::Server() = default;
Server::Server(Apiloft::Registry registry) : m_registry(std::move(registry)) {}
Server::~Server() = default;
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;

std::string Server::fail(std::string what)
{
    m_lastError = std::move(what);
    platform::report("nimbra", m_lastError);
    return m_lastError;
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
    return m_record.IsPRG || (DataScan && m_record.Method == "POST");
}

InterpretOutcome Server::refuse(int status, std::string_view reason)
{
    m_phase = Phase::Refused;
    m_refusal = {InterpretState::Refused, status, reason};
    return m_refusal;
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
    if (m_phase == Phase::Refused)
        return m_refusal;
    if (m_storage == Storage::OnDisk && !storeBytes(ByteData))
        return refuse(500, "the raw request file cannot be written");
    m_bytesReceived += ByteData.size();
    if (m_phase == Phase::Head) {
        const InterpretOutcome head = takeHead(ByteData, HttpRequest, bPrint);
        if (head.state == InterpretState::Refused)
            return head;
    }
    const bool complete = m_phase == Phase::Body && m_bytesReceived >= m_requestBytes;
    if (m_storage == Storage::Deferred) {
        // Decided by the first arrival, which holds every byte received so far.
        m_storage = complete && !filesRead(DataScan) ? Storage::Skipped : Storage::OnDisk;
        if (m_storage == Storage::OnDisk && (!prepareFiles() || !storeBytes(ByteData)))
            return refuse(500, "the raw request file cannot be written");
    }
    if (complete)
        return finish(DataScan, tFile);
    return outcome();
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
            fail("opening the raw request file \"" + path + "\" failed (" + errnoText(errno) +
                 "); the request is refused with 500");
            return false;
        }
    }
    if (!platform::writeAllBytes(m_rawFile.get(), bytes)) {
        fail("writing the raw request file \"" + m_files.rawRequest() + "\" failed (" + errnoText(errno) +
             "); the request is refused with 500");
        return false;
    }
    return true;
}

InterpretOutcome Server::takeHead(std::string_view bytes, HTTPINFO& HttpRequest, bool bPrint)
{
    std::size_t consumed = 0;
    switch (m_head.feed(bytes, consumed)) {
    case HeadCollector::Result::NeedMore:
        return {InterpretState::NeedMore};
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
    m_record = std::move(parsed.record);
    m_range = parsed.range;
    m_print = bPrint;
    m_record.IsPRG = !driverCommand().empty();
    // Only a POST waits for its body; the other methods are complete with the head.
    const uint64_t body = m_record.Method == "POST" ? bodyLength(m_record.Length) : 0;
    m_requestBytes = m_head.bodyOffset() + body;
    HttpRequest = m_record;
    m_phase = Phase::Body;
    return {InterpretState::NeedMore};
}

InterpretOutcome Server::finish(bool DataScan, std::string& tFile)
{
    m_phase = Phase::Complete;
    if (DataScan && m_record.Method == "POST")
        tFile = m_files.rawRequest();
    if (m_record.IsPRG && !publishInformation())
        return refuse(500, "the request information for the extension driver cannot be published");
    return {InterpretState::Complete};
}

bool Server::publishInformation()
{
    m_informationText = buildInformationText({m_record, Server_Port, ServerName, Document_Root, ClientIP,
                                              m_files.output(), m_files.rawRequest()});
    const std::string bytes = platform::toCodePage(m_informationText);
    std::error_code ec;
    m_informationBox = platform::Mailbox::create(bytes, ec);
    if (m_informationBox)
        m_closeBox = platform::Mailbox::create("", ec);
    if (!m_informationBox || !m_closeBox) {
        fail("making a mailbox for the extension driver failed (" + ec.message() +
             "); the request is refused with 500");
        return false;
    }
    if (m_print && !platform::writeFileText(m_files.information(), bytes)) {
        fail("writing the information file \"" + m_files.information() + "\" failed (" + errnoText(errno) +
             "); the request is refused with 500");
        return false;
    }
    return true;
}

std::string Server::registryText(int32_t root, std::string_view key, std::string_view value)
{
    if (!m_registry)
        m_registry.emplace();
    return m_registry->CachedGetString(root, key, value);
}

std::string Server::driverValue(std::string_view value)
{
    if (!usableTypeKey(m_record.RequestType))
        return {};
    return registryText(RootKey, PathKey + m_record.RequestType, value);
}

std::string Server::driverCommand()
{
    return driverValue("Command");
}

std::string Server::driverParameter()
{
    return driverValue("Parameter");
}

asio::awaitable<DriverEnd> Server::RunExtension()
{
    m_lastError.clear();
    if (m_phase != Phase::Complete || !m_record.IsPRG || !m_informationBox || !m_closeBox) {
        fail("RunExtension was called for a request that is no complete extension request; it is answered 500");
        co_return DriverEnd::NotStarted;
    }
    std::string argument = JointText::makeExchangeArgument(m_informationBox->handle(), m_closeBox->handle(),
                                                           m_files.information(), m_files.closeMarker());
    if (const std::string parameter = driverParameter(); !parameter.empty())
        argument = parameter + "," + argument;
    const DriverLaunch launch{driverCommand(), std::move(argument), &*m_closeBox, m_files.closeMarker(), StartTime,
                              MaxTime};
    std::string error;
    const DriverEnd end = co_await runDriver(launch, error);
    if (end == DriverEnd::NotStarted)
        fail(error);
    co_return end;
}

std::string Server::outputType() const
{
    if (m_informationBox) {
        const std::string type = outputTypeFromInformation(m_informationBox->read());
        if (!type.empty())
            return platform::fromCodePage(type);
    }
    if (!m_files.ready())
        return {};
    return platform::GetProfileString(m_files.information(), "System", "Output Type");
}

// The store's "Content Type" for the type (the store falls back to
// mime.types), else "application/" and the URL's last three characters.
std::string Server::mediaType()
{
    std::string type;
    if (usableTypeKey(m_record.RequestType))
        type = registryText(Apiloft::HKEY_CLASSES_ROOT, m_record.RequestType, "Content Type");
    if (type.empty())
        type = "application/" + std::string(lastCharacters(m_record.RequestUrl, 3));
    return type;
}

bool Server::ResponseUrl(std::string& ResponseHead, double& ByteTotal, ResponseBody& FileDataB,
                         std::string& ResponseCode)
{
    m_lastError.clear();
    if (!ResponseCode.empty()) {
        // A caller's code never answers a file, so the file heads are not its to ask for.
        const bool fileCode = ResponseCode == "200" || ResponseCode == "206";
        ResponseHead = fileCode ? std::string()
                                : buildHead({.code = ResponseCode, .realm = ServerName, .now = std::time(nullptr)});
        return true;
    }
    if (m_phase != Phase::Complete) {
        fail("ResponseUrl was called before Interpret completed the request");
        return false;
    }
    if (m_record.IsPRG)
        return answerFile(m_files.output(), outputType(), ResponseHead, ByteTotal, FileDataB, ResponseCode);
    return answerFile(Document_Root + m_record.RequestUrl, mediaType(), ResponseHead, ByteTotal, FileDataB,
                      ResponseCode);
}

bool Server::answerFile(const std::string& path, std::string contentType, std::string& ResponseHead,
                        double& ByteTotal, ResponseBody& FileDataB, std::string& ResponseCode)
{
    const std::time_t now = std::time(nullptr);
    contentType = headSafe(std::move(contentType));
    if (contentType.empty())
        contentType = "text/html";
    SmallFileCache& cache = SmallFileCache::forThisThread();
    if (const SmallFileCache::File* kept = cache.find(path)) {
        answerBytes(kept->bytes, kept->lastModified, contentType, now, ResponseHead, ByteTotal, FileDataB,
                    ResponseCode);
        return true;
    }
    FileHandle file;
    struct stat info {};
    int error = 0;
    switch (openRegularFile(path, file, info, error)) {
    case OpenResult::Missing:
        ResponseHead = buildHead({.code = "404", .now = now});
        ResponseCode = "404";
        return true;
    case OpenResult::Failed:
        fail("opening \"" + path + "\" failed (" + errnoText(error) + "); the request is answered 500");
        return false;
    case OpenResult::Found:
        break;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    std::string lastModified = httpDate(info.st_mtime);
    if (m_record.Method == "HEAD") {
        ResponseHead = buildHead({.code = "200", .contentType = contentType, .byteCount = size,
                                  .lastModified = lastModified, .now = now});
        ResponseCode = "200";
        return true;
    }
    if (size <= kInMemoryBodyBytes) {
        // Read whole, it answers any range of it, now and (kept) next time.
        SmallFileCache::File whole{std::string(), std::move(lastModified)};
        if (!readRange(file.get(), 0, size, whole.bytes, error)) {
            fail("reading \"" + path + "\" failed (" + errnoText(error) + "); the request is answered 500");
            return false;
        }
        cache.offer(path, info, whole, now);
        answerBytes(whole.bytes, whole.lastModified, contentType, now, ResponseHead, ByteTotal, FileDataB,
                    ResponseCode);
        return true;
    }
    // HTTP defines ranges for GET alone.
    const ResolvedRange range = resolveRange(m_record.Method == "GET" ? m_range : ByteRange{}, size);
    ResponseBody body;
    body.length = range.length;
    if (range.length <= kInMemoryBodyBytes) {
        if (!readRange(file.get(), range.offset, range.length, body.bytes, error)) {
            fail("reading \"" + path + "\" failed (" + errnoText(error) + "); the request is answered 500");
            return false;
        }
    } else {
        body.file = std::move(file);
        body.offset = range.offset;
    }
    FileDataB = std::move(body);
    ByteTotal = static_cast<double>(range.length);
    ResponseCode = range.partial ? "206" : "200";
    ResponseHead = buildHead({.code = ResponseCode, .contentType = contentType, .byteCount = range.length,
                              .lastModified = lastModified, .rangeFirst = range.offset, .rangeTotal = size,
                              .now = now});
    return true;
}

void Server::answerBytes(const std::string& bytes, const std::string& lastModified, const std::string& contentType,
                         std::time_t now, std::string& ResponseHead, double& ByteTotal, ResponseBody& FileDataB,
                         std::string& ResponseCode)
{
    const uint64_t size = bytes.size();
    if (m_record.Method == "HEAD") {
        ResponseHead = buildHead({.code = "200", .contentType = contentType, .byteCount = size,
                                  .lastModified = lastModified, .now = now});
        ResponseCode = "200";
        return;
    }
    // HTTP defines ranges for GET alone.
    const ResolvedRange range = resolveRange(m_record.Method == "GET" ? m_range : ByteRange{}, size);
    ResponseBody body;
    body.length = range.length;
    body.bytes.assign(bytes, static_cast<std::size_t>(range.offset), static_cast<std::size_t>(range.length));
    FileDataB = std::move(body);
    ByteTotal = static_cast<double>(range.length);
    ResponseCode = range.partial ? "206" : "200";
    ResponseHead = buildHead({.code = ResponseCode, .contentType = contentType, .byteCount = range.length,
                              .lastModified = lastModified, .rangeFirst = range.offset, .rangeTotal = size,
                              .now = now});
}

}  // namespace Reqwell
