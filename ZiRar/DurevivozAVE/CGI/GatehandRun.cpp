#include "GatehandRun.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "CgiInformation.h"
#include "CloseWatch.h"
#include "CodePage.h"
#include "Diagnostics.h"
#include "ExchangeArgument.h"
#include "FileCopy.h"
#include "Process.h"
#include "ProgramPath.h"
#include "System.h"

namespace Gatehand {

namespace {

// Without a watch (the user's inotify limits reached) the wait falls back to
// looking at this interval rather than failing the request.
constexpr int kFallbackCheckMs = 100;

void describe(std::string what)
{
    platform::report("Gatehand", std::move(what));
}

// The program's path as one word of the command rule, so that no blank or
// quote in it can make it name another program.
std::string quotedWord(std::string_view path)
{
    std::string word = "'";
    for (const char c : path) {
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    return word + "'";
}

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

uint64_t byteCount(double length)
{
    constexpr double limit = 1.8e19;  // beyond what 64 bits hold; no file is that long
    return static_cast<uint64_t>(std::min(length, limit));
}

}  // namespace

GatehandRun::GatehandRun(std::string_view argument)
{
    const JointText::ExchangeArgument parsed = JointText::parseExchangeArgument(argument);
    m_hostInformation = parsed.informationHandle;
    m_hostClose = parsed.closeHandle;
}

std::string GatehandRun::hostValue(std::string_view key)
{
    std::error_code ec;
    return m_joint.GetInfo(key, ec);
}

void GatehandRun::run()
{
    m_joint.Start(m_hostInformation);
    const auto program = programPath(hostValue("Document Root"), hostValue("Executable Path"));
    if (prepareExchange() && writeExchange()) {
        // No program, or one that cannot start: the host finds no output and answers 404.
        if (program && isRegularFile(*program) && startAndWait(*program))
            handBack();
    }
    // The host may end this process as soon as it hears the close, before
    // any destructor runs; a mailbox left then would stay in the folder for
    // good (and every later mailbox would look past it).
    m_exchange.reset();
    signalHost();
}

bool GatehandRun::prepareExchange()
{
    const std::string tempFolder = Apiloft::System().sGetTempPath();
    if (tempFolder.empty()) {
        describe("no private temporary folder can be had, so the CGI program is not run");
        return false;
    }
    m_files.emplace(tempFolder, m_hostInformation);
    if (!m_files->prepare()) {
        describe("the folder of \"" + m_files->information() + "\" cannot be made, so the CGI program is not run");
        return false;
    }
    return true;
}

bool GatehandRun::writeExchange()
{
    const std::string hostContent = hostValue("Content File");
    const std::string text = buildCgiInformation(
        {[this](std::string_view key) { return hostValue(key); }, m_files->output(), m_files->content()});
    const std::string bytes = platform::toCodePage(text);
    std::error_code ec;
    m_exchange = JointText::ExchangeHost::open(bytes, m_files->information(), m_files->closeMarker(), ec);
    if (!m_exchange) {
        describe("no mailbox can be made (" + ec.message() + "), so the CGI program is not run");
        return false;
    }
    // The host's content file holds the whole request; the body is its end.
    const double length = contentLength(hostValue("Content Length"));
    std::string failure;
    const bool written = (length > 0 ? copyTail(hostContent, m_files->content(), byteCount(length), failure)
                                     : writeWhole(m_files->content(), {}, failure)) &&
                         writeWhole(m_files->information(), bytes, failure);
    if (!written)
        describe(failure + ", so the CGI program is not run");
    return written;
}

bool GatehandRun::startAndWait(const std::string& program)
{
    // Watching before the start means no signal can come unseen.
    CloseWatch watch(m_exchange->closeMailbox().path(), m_files->closeMarker());
    std::error_code ec;

    platform::StartOptions options;
    options.newGroup = false;  // so that ending the driver's group ends the program too
    auto child = platform::ChildProcess::start(quotedWord(program), {m_exchange->argument()}, options, ec);
    if (!child) {
        describe("the CGI program \"" + program + "\" cannot be started (" + ec.message() +
                 "), so the request gets no output");
        return false;
    }
    while (!m_exchange->closeSignalled()) {
        if (watch.valid())
            watch.wait();
        else
            ::poll(nullptr, 0, kFallbackCheckMs);
    }
    child->end();
    return true;
}

void GatehandRun::handBack()
{
    std::error_code ec;
    m_joint.SetOutPutType(m_exchange->outputType(), ec);
    if (ec)
        describe("the output type cannot be handed to the host's mailbox " + std::to_string(m_hostInformation) +
                 " (" + ec.message() + ")");
    const std::string hostOutput = hostValue("Output File");
    std::string failure;
    if (!hostOutput.empty() && !copyWhole(m_files->output(), hostOutput, failure))
        describe(failure + ", so the host gets no output");
}

void GatehandRun::signalHost()
{
    m_joint.CloseJoint(m_hostClose);
}

}  // namespace Gatehand
