// The request's second half: the extension driver that answers it (its
// registration, the information it is handed, its run) and the answer, from
// the driver's output or the requested file.
#include "Server.h"

#include <cerrno>
#include <ctime>

#include "BuiltInRun.h"
#include "CodePage.h"
#include "Diagnostics.h"
#include "FileText.h"
#include "InformationText.h"

namespace Reqwell {

namespace {

// The last `count` characters of UTF-8 text, never cutting one in two.
std::string_view lastCharacters(std::string_view text, int count)
{
    // Walks back from the end and counts a character only at a byte whose top two bits are not 10,
    // so UTF-8 continuation bytes never count. For example, "/a.htm" with a count of 3 stops at
    // 'h' and gives "htm". Text shorter than the count is returned whole.
    std::size_t start = text.size();
    while (start > 0 && count > 0) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80)
            --count;
    }
    return text.substr(start);
}

// Registry key names cannot hold the path separator; such a type is unregistered.
bool usableTypeKey(std::string_view type)
{
    // An empty type or one holding a backslash makes driverValue give "" and sends mediaType to
    // its URL fallback.
    return !type.empty() && type.find('\\') == std::string_view::npos;
}

}  // namespace

std::string Server::buildInformation() const
{
    // The information text combines the parsed record, the connection's properties and the
    // exchange's output and raw request file names.
    return buildInformationText({m_record, Server_Port, ServerName, Document_Root, ClientIP, m_files.output(),
                                 m_files.rawRequest()});
}

bool Server::publishInformation()
{
    m_informationText = buildInformation();
    // The mailbox and the ".ini" file get the code-page bytes, while m_informationText keeps the
    // UTF-8 form for built-in drivers.
    const std::string bytes = platform::toCodePage(m_informationText);
    std::error_code ec;
    // On failure m_exchange stays empty, which RunExtension later treats as no extension request
    // for a program driver.
    m_exchange = JointText::ExchangeHost::open(bytes, m_files.information(), m_files.closeMarker(), ec);
    if (!m_exchange) {
        fail("making a mailbox for the extension driver failed (" + ec.message() +
             "); the request is refused with 500");
        return false;
    }
    // The ".ini" file is written only when Interpret was asked to print, and only after the
    // mailbox exists. A failed write still returns false with m_exchange already set.
    if (m_print && !platform::writeFileText(m_files.information(), bytes)) {
        fail("writing the information file \"" + m_files.information() + "\" failed (" +
             platform::systemReason(errno) + "); the request is refused with 500");
        return false;
    }
    return true;
}

Apiloft::Registry& Server::registry()
{
    // The Registry is made on first use only when no constructor supplied one.
    if (!m_registry)
        m_registry.emplace();
    return *m_registry;
}

std::string Server::registryText(int32_t root, std::string_view key, std::string_view value)
{
    return registry().CachedGetString(root, key, value);
}

std::string Server::driverValue(std::string_view value)
{
    if (!usableTypeKey(m_record.RequestType))
        return {};
    // Asked on every request: the key is put together where the last one was.
    thread_local std::string key;
    // The key is PathKey followed directly by the type, so PathKey must end in its own separator.
    // The thread_local buffer keeps its capacity between requests on this thread.
    key.assign(PathKey).append(m_record.RequestType);
    return registryText(RootKey, key, value);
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
    // The error is cleared so that lastError() describes only this run.
    m_lastError.clear();
    // All three must hold: the body is fully stored, the type is registered as an extension, and a
    // program driver has the mailboxes publishInformation made.
    if (m_phase != Phase::Complete || !m_record.IsPRG || (m_driverKind == DriverKind::Program && !m_exchange)) {
        fail("RunExtension was called for a request that is no complete extension request; it is answered 500");
        co_return DriverEnd::NotStarted;
    }
    if (m_driverKind == DriverKind::Program)
        co_return co_await runProgramDriver();
    // Keeping the run in m_builtIn is what makes answerRequest answer from it instead of from the
    // output file.
    m_builtIn = std::make_unique<BuiltInRun>(m_driverKind);
    const std::string parameter = driverParameter();
    const BuiltInRequest request{.record = m_record,
                                 .head = m_head.head(),
                                 .informationText = m_informationText,
                                 .rawRequestFile = m_files.rawRequest(),
                                 .bodyOffset = m_bodyOffset,
                                 .hasBody = hasBody(),
                                 .serverPort = Server_Port,
                                 .serverName = ServerName,
                                 .documentRoot = Document_Root,
                                 .clientIP = ClientIP,
                                 .parameter = parameter,
                                 .limit = {StartTime, MaxTime}};
    co_return co_await m_builtIn->run(request);
}

asio::awaitable<DriverEnd> Server::runProgramDriver()
{
    std::string argument = m_exchange->argument();
    // The registered Parameter goes first, joined by a comma. For example, "-q" before "A,B,C,D"
    // gives "-q,A,B,C,D".
    if (const std::string parameter = driverParameter(); !parameter.empty())
        argument = parameter + "," + argument;
    const DriverLaunch launch{driverCommand(), std::move(argument), &*m_exchange, m_files.output(), StartTime,
                              MaxTime};
    std::string error;
    const DriverEnd end = co_await runDriver(launch, error);
    // Only these two ends carry an error; any other end leaves lastError() empty.
    if (end == DriverEnd::NotStarted || end == DriverEnd::Failed)
        fail(error);
    co_return end;
}

std::string Server::outputType() const
{
    // This is "" when there is no exchange: for a built-in driver, a non-extension request, or
    // before Interpret published one.
    return m_exchange ? m_exchange->outputType() : std::string();
}

// The store's "Content Type" for the type (the store falls back to
// mime.types), else "application/" and the URL's last three characters.
std::string Server::mediaType()
{
    std::string type;
    // For a URL such as "/docs/page.htm" with no registered "Content Type", this gives
    // "application/htm".
    if (usableTypeKey(m_record.RequestType))
        type = registryText(Apiloft::HKEY_CLASSES_ROOT, m_record.RequestType, "Content Type");
    if (type.empty())
        type = "application/" + std::string(lastCharacters(m_record.RequestUrl, 3));
    return type;
}

std::string Server::headOf(Status status) const
{
    // A file's heads describe its body, which only answerRequest() has.
    if (status == Status::Ok || status == Status::PartialContent || status == Status::NotModified)
        return {};
    return buildHead({.code = statusCode(status), .realm = ServerName, .now = std::time(nullptr)});
}

std::optional<Answer> Server::answerRequest(const FreshStat* fresh)
{
    m_lastError.clear();
    if (m_phase != Phase::Complete) {
        fail("the answer was asked for before Interpret completed the request");
        return std::nullopt;
    }
    // Only a site file gets the request's conditions and the caller's fresh stat. Any failure is
    // reported through fail() and yields an empty optional.
    const auto answerFrom = [this, fresh](const std::string& path, std::string contentType, bool ofSite) {
        std::optional<Answer> answer(std::in_place);
        std::string failure;
        // Only a site's files are validated: a program's output is made anew for every request.
        if (!answerFile(path,
                        {m_record.Method, m_range, std::move(contentType), std::time(nullptr), ofSite,
                         ofSite ? &m_conditions : nullptr, ofSite ? fresh : nullptr},
                        *answer,
                        failure)) {
            fail(std::move(failure));
            answer.reset();
        }
        return answer;
    };
    // A built-in run is checked before IsPRG, so its answer replaces the output file, with an
    // empty content type.
    if (m_builtIn) {
        std::optional<Answer> answer(std::in_place);
        std::string failure;
        if (!m_builtIn->answer({m_record.Method, m_range, "", std::time(nullptr)}, *answer, failure)) {
            fail(std::move(failure));
            answer.reset();
        }
        return answer;
    }
    if (m_record.IsPRG)
        return answerFrom(m_files.output(), outputType(), false);
    // Put together where the last request's was (answerFile keeps no hold on it).
    thread_local std::string path;
    // No separator is added, so the URL's leading "/" joins it to Document_Root.
    path.assign(Document_Root).append(m_record.RequestUrl);
    return answerFrom(path, mediaType(), true);
}

bool Server::ResponseUrl(std::string& ResponseHead, double& ByteTotal, ResponseBody& FileDataB,
                         std::string& ResponseCode)
{
    // A caller-chosen code returns only a head and leaves ByteTotal and FileDataB untouched. An
    // unrecognized code still returns true, with an empty head.
    if (!ResponseCode.empty()) {
        const std::optional<Status> status = statusOfCode(ResponseCode);
        ResponseHead = status ? headOf(*status) : std::string();
        return true;
    }
    std::optional<Answer> answer = answerRequest();
    if (!answer)
        return false;
    ResponseHead = std::move(answer->head);
    ResponseCode = answerCode(*answer);
    // HEAD and 404 carry no body, so ByteTotal and FileDataB keep what the caller passed.
    if (answer->hasBody) {
        ByteTotal = static_cast<double>(answer->body.length);
        FileDataB = std::move(answer->body);
    }
    return true;
}

}  // namespace Reqwell
