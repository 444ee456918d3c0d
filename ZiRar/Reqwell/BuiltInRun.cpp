/*
 * Runs a built-in driver for one request and turns its result into an Answer. run() dispatches on
 * the kind. Each runner builds the driver's request from BuiltInRequest, keeps the driver object
 * in a member so answer() can still read its output, and maps the driver's end onto a DriverEnd.
 * answer() then serves the Gatehand output file, the script's head and body, or a 404.
 */
#include "BuiltInRun.h"

#include "CgiRun.h"
#include "CodePage.h"
#include "JointText.h"
#include "Paths.h"
#include "ResponseHead.h"
#include "ScriptEnvironment.h"
#include "ScriptRun.h"

namespace Reqwell {

namespace {

// What the server reports under.
constexpr std::string_view kOrigin = "nimbra";

DriverEnd driverEndOf(Gatehand::CgiEnd end)
{
    switch (end) {
    case Gatehand::CgiEnd::NoProgram:
    case Gatehand::CgiEnd::Answered:
        return DriverEnd::Signalled;  // the output, or none: 404
    case Gatehand::CgiEnd::TimeLimit:
        return DriverEnd::TimeLimit;
    case Gatehand::CgiEnd::Failed:
        return DriverEnd::Failed;
    case Gatehand::CgiEnd::Cancelled:
        break;
    }
    // Cancelled, and any value outside the enum, ends here.
    return DriverEnd::Cancelled;
}

DriverEnd driverEndOf(ScriptCgi::ScriptEnd end)
{
    switch (end) {
    case ScriptCgi::ScriptEnd::Answered:
    case ScriptCgi::ScriptEnd::NoScript:
        return DriverEnd::Signalled;  // the script's answer, or none: 404
    case ScriptCgi::ScriptEnd::Malformed:
    case ScriptCgi::ScriptEnd::TimeLimit:
    // Unlike Gatehand's, a script's time limit is reported as a plain failure.
    case ScriptCgi::ScriptEnd::Failed:
        return DriverEnd::Failed;
    case ScriptCgi::ScriptEnd::Cancelled:
        break;
    }
    return DriverEnd::Cancelled;
}

// Statuses without a body of their own (RFC 9110, 15.3.5 and 15.4.5).
bool bodyless(int status)
{
    return status == 204 || status == 304;
}

}  // namespace

BuiltInRun::BuiltInRun(DriverKind kind) : m_kind(kind) {}
BuiltInRun::~BuiltInRun() = default;

asio::awaitable<DriverEnd> BuiltInRun::run(const BuiltInRequest& request)
{
    // Every kind other than StandardCgi takes the Nimbra-CGI path.
    if (m_kind == DriverKind::StandardCgi)
        co_return co_await runStandardCgi(request);
    co_return co_await runNimbraCgi(request);
}

asio::awaitable<DriverEnd> BuiltInRun::runNimbraCgi(const BuiltInRequest& request)
{
    // The host's values exactly as Gatehand's joint would read them from
    // the information mailbox.
    const std::string kept = JointText::keptInformation(platform::toCodePage(request.informationText));
    // The lambda holds kept by reference; kept lives in the coroutine frame until the run ends. A
    // failed lookup's error code is dropped, leaving only what lookup returns.
    Gatehand::CgiRequest cgi{.hostValue = [&kept](std::string_view key) {
                                 std::error_code ec;
                                 return JointText::lookup(kept, key, ec);
                             },
                             .fileNumber = std::nullopt,
                             .ownGroup = true,
                             .limit = request.limit};
    // Set before the run starts, so answer() takes the Gatehand path whatever the run's end.
    m_cgi = std::make_unique<Gatehand::CgiRun>(std::string(kOrigin), true);
    // Named, not a temporary inside the co_await (GCC 12 destroys such
    // temporaries twice).
    auto running = m_cgi->run(std::move(cgi));
    const Gatehand::CgiEnd end = co_await std::move(running);
    co_return driverEndOf(end);
}

asio::awaitable<DriverEnd> BuiltInRun::runStandardCgi(const BuiltInRequest& request)
{
    const HTTPINFO& record = request.record;
    // Document root and URL are joined as they stand: root "/srv/www" and URL "/a.php" give
    // "/srv/www/a.php".
    const std::string script = std::string(request.documentRoot) + record.RequestUrl;
    const std::string port = std::to_string(request.serverPort);
    const bool hasBody = request.hasBody;
    const auto length = static_cast<uint64_t>(record.Length);
    // Without a body, contentLength stays unset and the body length passed below is 0.
    const ScriptCgi::ScriptRequest values{
        .serverSoftware = kServerBanner, .serverName = request.serverName, .host = platform::trimBlanks(record.Host),
        .serverPort = port,
        .protocol = record.VerSion, .method = record.Method, .scriptName = record.RequestUrl,
        .scriptFile = script, .pathInfo = record.Logical_Path, .queryString = record.Query_String,
        .documentRoot = request.documentRoot, .remoteAddress = request.clientIP, .head = request.head,
        .contentLength = hasBody ? std::optional<uint64_t>(length) : std::nullopt};
    std::error_code ec;
    ScriptCgi::ScriptLaunch launch{.script = script,
                                   .interpreter = std::string(platform::trimBlanks(request.parameter)),
                                   .environment = ScriptCgi::metaVariables(values),
                                   .bodyFile = std::string(request.rawRequestFile),
                                   .bodyOffset = request.bodyOffset,
                                   .bodyLength = hasBody ? length : 0,
                                   .limit = request.limit,
                                   .spoolFolder = platform::privateTempFolder(ec)};
    m_script = std::make_unique<ScriptCgi::ScriptRun>(std::string(kOrigin));
    auto running = m_script->run(std::move(launch));
    const ScriptCgi::ScriptEnd end = co_await std::move(running);
    // Only a script that answered leaves a head and body to serve; NoScript also ends Signalled,
    // but answer() then gives 404.
    m_scriptAnswered = end == ScriptCgi::ScriptEnd::Answered;
    co_return driverEndOf(end);
}

bool BuiltInRun::answer(const FileRequest& request, Answer& answer, std::string& failure)
{
    if (m_cgi) {
        // A copy of the request carries the type the CGI program reported in place of the
        // caller's.
        FileRequest output = request;
        output.contentType = m_cgi->outputType();
        return answerFile(m_cgi->outputFile(), std::move(output), answer, failure);
    }
    if (m_scriptAnswered) {
        answerScript(request.method, request.now, answer);
        return true;
    }
    // Reached after a missing script: a head-only 404.
    answer.status = Status::NotFound;
    answer.head = buildHead({.code = statusCode(Status::NotFound), .now = request.now});
    return true;
}

void BuiltInRun::answerScript(std::string_view method, std::time_t now, Answer& answer)
{
    const ScriptCgi::ScriptHead& head = m_script->head();
    ScriptCgi::ScriptBody& body = m_script->body();
    const int status = head.status();
    const bool withBody = !bodyless(status);
    answer.scriptStatus = status;
    // The Answer itself stays Ok; the script's own status travels in scriptStatus and in the head
    // built from it.
    answer.status = Status::Ok;
    answer.head = buildScriptHead({.status = status,
                                   .reason = head.reason().empty() ? ScriptCgi::usualReason(status) : head.reason(),
                                   .contentType = head.contentType(),
                                   .byteCount = withBody ? body.size() : 0,
                                   .sendsLength = withBody,
                                   .fields = head.fields(),
                                   .now = now});
    // For HEAD the head still states the body's length, so a 1200-byte body is announced as 1200
    // bytes but not sent; an empty body sends nothing either.
    answer.hasBody = withBody && method != "HEAD" && body.size() > 0;
    if (!answer.hasBody)
        return;
    answer.body.length = body.size();
    // The spool's descriptor or the buffered bytes move out of the script's body into the Answer,
    // which then owns them.
    if (body.spooled())
        answer.body.file = std::make_shared<const platform::UniqueFd>(std::move(body.spool()));
    else
        answer.body.bytes = std::move(body.bytes());
}

}  // namespace Reqwell
