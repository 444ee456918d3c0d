/*
 * Drives one CGI run as a coroutine. prepareExchange makes the close mailbox and the files, which
 * are named by the request's number or by that mailbox's number. Through writeExchange it then
 * makes the information mailbox, the content file and the information file. programToRun resolves
 * and checks the program, and run starts it with the exchange's argument and waits. How the wait
 * ended picks the CgiEnd: a signal counts as answered, while an exit is judged by its status and
 * its output. m_files and m_exchange stay empty until preparation fills them, which outputFile and
 * outputType allow for.
 */
#include "CgiRun.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "CodePage.h"
#include "Diagnostics.h"
#include "FileCopy.h"
#include "Paths.h"
#include "Process.h"
#include "ProcessGroup.h"
#include "ProgramPath.h"

namespace Gatehand {

namespace {

uint64_t byteCount(double length)
{
    constexpr double limit = 1.8e19;  // beyond what 64 bits hold; no file is that long
    // Clamping first keeps the cast defined for any huge length; copyTail then copies the whole
    // source, as no file reaches that size.
    return static_cast<uint64_t>(std::min(length, limit));
}

bool exists(const std::string& path)
{
    // A failed check leaves errno set, which run quotes when a signalled program left no output.
    return ::access(path.c_str(), F_OK) == 0;
}

}  // namespace

CgiRun::CgiRun(std::string origin, bool filesEndWithRun)
    : m_origin(std::move(origin)), m_filesEndWithRun(filesEndWithRun)
{
}

CgiRun::~CgiRun()
{
    // The files are named by the close mailbox's number: they end while the
    // number is still this run's, or the next run to take it would lose its own.
    if (m_filesEndWithRun && m_files)
        m_files->endWithRun();
    m_exchange.reset();
}

void CgiRun::describe(std::string what) const
{
    platform::report(m_origin, std::move(what));
}

void CgiRun::describeRefusal(std::string what) const
{
    platform::reportRefusal(m_origin, std::move(what));
}

std::string CgiRun::outputFile() const
{
    return m_files ? m_files->output() : std::string();
}

std::string CgiRun::outputType() const
{
    return m_exchange ? m_exchange->outputType() : std::string();
}

void CgiRun::releaseMailboxes()
{
    // outputType is empty from now on, so GatehandRun reads it in handBack before releasing.
    m_exchange.reset();
}

asio::awaitable<CgiEnd> CgiRun::run(CgiRequest request)
{
    // Each NoProgram return follows a failure that its step already reported.
    if (!prepareExchange(request))
        co_return CgiEnd::NoProgram;
    const auto program = programToRun(request);
    if (!program)
        co_return CgiEnd::NoProgram;
    platform::StartOptions options;
    options.newGroup = request.ownGroup;
    options.nullInput = request.ownGroup;
    std::error_code ec;
    auto child = platform::ChildProcess::start(platform::quotedWord(*program), {m_exchange->argument()}, options, ec);
    if (!child) {
        describeRefusal("the CGI program \"" + *program + "\" cannot be started (" + ec.message() +
                 "), so the request gets no output");
        co_return CgiEnd::NoProgram;
    }
    const Reqwell::WaitEnd end = co_await Reqwell::awaitProgramEnd({*child, &*m_exchange, request.limit});
    // Reached for every kind of end, so a program that signalled, ran out of time or was cancelled
    // does not outlive the run.
    child->end();
    switch (end) {
    case Reqwell::WaitEnd::Signalled:
        // Signalled stays Answered even without the output file: the refusal is reported and the
        // caller answers from what exists.
        if (!exists(m_files->output()))
            describeRefusal("the CGI program \"" + *program + "\" signalled completion without writing its output file \"" +
                     m_files->output() + "\" (" + platform::systemReason(errno) + "), so the request gets no output");
        co_return CgiEnd::Answered;
    case Reqwell::WaitEnd::Exited:
        co_return judgeExit(*child, *program);
    case Reqwell::WaitEnd::TimeLimit:
        co_return CgiEnd::TimeLimit;
    case Reqwell::WaitEnd::Cancelled:
        break;
    }
    co_return CgiEnd::Cancelled;
}

// Nobody is left who could signal: a success that left its output is the
// answer, anything else a failure that nobody would see otherwise.
CgiEnd CgiRun::judgeExit(const platform::ChildProcess& program, const std::string& path)
{
    const auto status = program.exitStatus();
    // Only a normal exit with code 0 succeeds; a missing status or an end by a signal fails.
    const bool success = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    if (success && exists(m_files->output()))
        return CgiEnd::Answered;
    describeRefusal("the CGI program \"" + path + "\" " +
             (status ? platform::exitDescription(*status) : std::string("ended")) +
             " without signalling completion" + (success ? " or writing its output" : "") +
             "; the request is answered 500");
    return CgiEnd::Failed;
}

std::optional<std::string> CgiRun::programToRun(const CgiRequest& request)
{
    const std::string root = request.hostValue("Document Root");
    const std::string executable = request.hostValue("Executable Path");
    // programPath gives none for an executable path that could lead outside the root.
    const auto program = programPath(root, executable);
    if (!program) {
        describeRefusal("the CGI program \"" + executable + "\" is refused, as it could name a file outside the document "
                 "root \"" + root + "\", so the request gets no output");
        return std::nullopt;
    }
    struct stat info {};
    // stat follows links, so a link to a regular file passes the S_ISREG check below.
    if (::stat(program->c_str(), &info) != 0) {
        describeRefusal("the CGI program \"" + *program + "\" cannot be found (" + platform::systemReason(errno) +
                 "), so the request gets no output");
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        describeRefusal("the CGI program \"" + *program + "\" is no file, so the request gets no output");
        return std::nullopt;
    }
    return program;
}

bool CgiRun::prepareExchange(const CgiRequest& request)
{
    std::error_code ec;
    // The close mailbox comes first, as its number may name the files.
    auto close = platform::Mailbox::create("", ec);
    if (!close) {
        describe("no mailbox can be made (" + ec.message() + "), so the CGI program is not run");
        return false;
    }
    const std::string tempFolder = platform::privateTempFolder(ec);
    if (tempFolder.empty()) {
        describe("no private temporary folder can be had (" + ec.message() + "), so the CGI program is not run");
        return false;
    }
    // Gatehand passes its host's information handle here; without a fileNumber, the new close
    // mailbox's handle names the files.
    m_files.emplace(tempFolder, request.fileNumber.value_or(close->handle()));
    if (!m_files->prepare()) {
        describe("the folder of \"" + m_files->information() + "\" cannot be made (" +
                 platform::systemReason(errno) + "), so the CGI program is not run");
        return false;
    }
    // The close mailbox moves on, to be adopted together with the information mailbox.
    return writeExchange(request, std::move(*close));
}

bool CgiRun::writeExchange(const CgiRequest& request, platform::Mailbox close)
{
    const std::string text =
        buildCgiInformation({request.hostValue, m_files->output(), m_files->content()});
    // Converted once, the same bytes fill both the mailbox and the information file.
    const std::string bytes = platform::toCodePage(text);
    std::error_code ec;
    // The information box is made holding its text, which saves replacing it.
    auto information = platform::Mailbox::create(bytes, ec);
    if (!information) {
        describe("no mailbox can be made (" + ec.message() + "), so the CGI program is not run");
        return false;
    }
    // From here the exchange host owns both mailboxes, so outputType and releaseMailboxes act on
    // it.
    m_exchange = JointText::ExchangeHost::adopt(std::move(*information), std::move(close), m_files->information(),
                                                m_files->closeMarker());
    // The host's content file holds the whole request; the body is its end.
    const double length = contentLength(request.hostValue("Content Length"));
    std::string failure;
    // A positive length copies that many bytes from the end of the host's content file, e.g. "12"
    // copies the last 12; otherwise the content file is written empty. The information file is
    // written only after the content succeeded, and failure holds whichever write failed.
    const bool written = (length > 0 ? copyTail(request.hostValue("Content File"), m_files->content(),
                                                byteCount(length), failure)
                                     : writeWhole(m_files->content(), {}, failure)) &&
                         writeWhole(m_files->information(), bytes, failure);
    if (!written)
        describe(failure + ", so the CGI program is not run");
    return written;
}

}  // namespace Gatehand
