/*
 * Runs one standard CGI script as a separate program for a host. It reads the request's values
 * through the joint, checks the script's path, builds its launch and environment, runs it with
 * ScriptRun on a one-thread loop, and writes the body and type back. run fixes the order: Start,
 * the path check, launch, the loop, then handBack for an answered script and CloseJoint for every
 * end but a malformed or failed one, which returns 1 without it.
 */
#include "ScriptDriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "CgiInformation.h"
#include "CodePage.h"
#include "Diagnostics.h"
#include "ExchangeArgument.h"
#include "FileCopy.h"
#include "FileText.h"
#include "Paths.h"
#include "ProgramPath.h"
#include "ScriptEnvironment.h"

namespace ScriptCgi {

namespace {

constexpr const char* kOrigin = "ScriptCgi";
// The request interpreter keeps no longer head than this.
constexpr std::size_t kMaxRequestHeadBytes = 64 * 1024;

// Stores the run's end through the reference, which run reads once loop.run() has returned.
asio::awaitable<void> runOn(ScriptRun& run, ScriptLaunch launch, ScriptEnd& end)
{
    // Named, not a temporary inside the co_await (GCC 12 destroys such
    // temporaries twice).
    auto running = run.run(std::move(launch));
    end = co_await std::move(running);
}

// The request's head from the raw request file: up to its empty line.
std::string requestHead(const std::string& rawRequest)
{
    const platform::UniqueFd fd(::open(rawRequest.c_str(), O_RDONLY | O_CLOEXEC));
    // Four bytes more than the longest head, so a head of exactly kMaxRequestHeadBytes still shows
    // its closing CRLF CRLF. A failed open or read, or no blank line within the bytes read, gives
    // an empty head.
    std::string bytes(kMaxRequestHeadBytes + 4, '\0');
    const ssize_t got = fd.valid() ? platform::readAllAt(fd.get(), bytes.data(), bytes.size(), 0) : -1;
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    const std::size_t end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : bytes.substr(0, end);
}

}  // namespace

// Example: in "perl,1,2,f,m" the fourth comma from the end is at index 4, so "perl" becomes the
// interpreter and "1,2,f,m" is parsed. "1,2,f,m" alone runs out of commas, start becomes npos, and
// no interpreter is taken.
ScriptDriver::ScriptDriver(std::string_view argument)
{
    argument = platform::trimBlanks(argument);
    // The handles are the fourth and third fields from the end; whatever
    // comes before them is the registration's Parameter.
    std::size_t start = argument.size();
    for (int commas = 0; commas < 4 && start != std::string_view::npos && start > 0; ++commas)
        start = argument.rfind(',', start - 1);
    const std::size_t handles = start == std::string_view::npos ? 0 : start + 1;
    if (handles > 0)
        m_interpreter = std::string(platform::trimBlanks(argument.substr(0, handles - 1)));
    const JointText::ExchangeArgument parsed = JointText::parseExchangeArgument(argument.substr(handles));
    m_hostInformation = parsed.informationHandle;
    m_hostClose = parsed.closeHandle;
}

std::string ScriptDriver::hostValue(std::string_view key)
{
    std::error_code ec;
    return m_joint.GetInfo(key, ec);
}

ScriptLaunch ScriptDriver::launch(const std::string& script, std::string& head)
{
    const std::string rawRequest = hostValue("Content File");
    head = requestHead(rawRequest);
    const std::string method = hostValue("Request Method");
    const uint64_t length = static_cast<uint64_t>(Gatehand::contentLength(hostValue("Content Length")));
    // The host hands any method's body on; only a POST has one when it is empty.
    const bool hasBody = method == "POST" || length > 0;
    const std::string values[] = {hostValue("Server Software"), hostValue("Server Name"), hostValue("Server Port"),
                                  hostValue("Request Protocol"), hostValue("Executable Path"),
                                  hostValue("Logical Path"), hostValue("Query String"), hostValue("Document Root"),
                                  hostValue("Remote Address"), hostValue("Remote Host")};
    const ScriptRequest request{.serverSoftware = values[0], .serverName = values[1],
                                .host = platform::trimBlanks(values[9]), .serverPort = values[2],
                                .protocol = values[3], .method = method, .scriptName = values[4],
                                .scriptFile = script, .pathInfo = values[5], .queryString = values[6],
                                .documentRoot = values[7], .remoteAddress = values[8], .head = head,
                                .contentLength = hasBody ? std::optional<uint64_t>(length) : std::nullopt};
    std::error_code ec;
    // The body follows the head and its four-byte blank line, so a 120-byte head puts it at offset
    // 124 of the raw request file. A bodyLength of 0 means ScriptRun makes no input pipe.
    return {.script = script, .interpreter = m_interpreter, .environment = metaVariables(request),
            .bodyFile = rawRequest, .bodyOffset = head.size() + 4, .bodyLength = hasBody ? length : 0,
            .limit = std::nullopt, .spoolFolder = platform::privateTempFolder(ec)};
}

int ScriptDriver::run()
{
    // The joint is started with the information handle before any host value is read through it.
    m_joint.Start(m_hostInformation);
    const auto script = Gatehand::programPath(hostValue("Document Root"), hostValue("Executable Path"));
    ScriptRun run(kOrigin);
    ScriptEnd end = ScriptEnd::NoScript;
    if (!script) {
        platform::report(kOrigin, "the CGI script \"" + hostValue("Executable Path") +
                                      "\" is refused, as it could name a file outside the document root, so the "
                                      "request gets no answer");
    } else {
        std::string head;
        // co_spawn only queues the coroutine; loop.run() returns once the loop runs out of work,
        // so end is set by then.
        asio::io_context loop(1);
        asio::co_spawn(loop, runOn(run, launch(*script, head), end), asio::detached);
        loop.run();
    }
    // NoScript, Cancelled and TimeLimit go on to CloseJoint with no output written; Answered goes
    // there after handBack.
    if (end == ScriptEnd::Malformed || end == ScriptEnd::Failed)
        return 1;
    if (end == ScriptEnd::Answered)
        handBack(run, *script);
    m_joint.CloseJoint(m_hostClose);
    return 0;
}

void ScriptDriver::handBack(ScriptRun& run, const std::string& script)
{
    const ScriptHead& head = run.head();
    // A status of 200 without extra fields is all the exchange carries, so anything else is
    // reported, but the body is still sent.
    if (head.status() != 200 || !head.fields().empty())
        platform::report(kOrigin, "the CGI script \"" + script + "\" answered with status " +
                                      std::to_string(head.status()) + " and " + std::to_string(head.fields().size()) +
                                      " header fields, which the exchange cannot carry; only its body and type "
                                      "reach the client");
    std::error_code ec;
    m_joint.SetOutPutType(head.contentType(), ec);
    const std::string output = hostValue("Output File");
    ScriptBody& body = run.body();
    std::string failure;
    // The spool's file offset stands at the body's end after ScriptBody's writes, so it is rewound
    // to 0 before the copy; a failed lseek counts as not written.
    const bool written = body.spooled()
                             ? ::lseek(body.spool().get(), 0, SEEK_SET) == 0 &&
                                   Gatehand::copyOpenFile(body.spool().get(), "the script's answer", output, failure)
                             : Gatehand::writeWhole(output, body.bytes(), failure);
    if (!written)
        platform::report(kOrigin, failure + ", so the host gets no output");
}

}  // namespace ScriptCgi
