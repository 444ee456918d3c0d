/*
 * Runs one CGI script as a child process and collects its answer. run checks the script file and
 * starts the child with pipes. It then races three branches: readOutput, which feeds the head
 * parser and then the body; inputAndErrors, which writes the request body and reports standard
 * error; and timeLimit. The first to finish cancels the others. drainErrors then takes what is
 * left on standard error, and conclude reaps and ends the child and maps the outcome to a
 * ScriptEnd. m_launch and m_body are set at the start of run, before any other member reads them.
 */
#include "ScriptRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "Diagnostics.h"
#include "FileText.h"
#include "Paths.h"
#include "Process.h"
#include "ProcessGroup.h"

namespace ScriptCgi {

namespace {

using Descriptor = asio::posix::stream_descriptor;
// Completion token that delivers errors as the first tuple element instead of throwing, so each
// loop can tell end of file from cancellation.
constexpr auto kAwait = asio::experimental::as_tuple(asio::use_awaitable);

// What one script may put on the diagnostics: its lines are cut to this
// length, and after this many the rest are left out.
constexpr std::size_t kMaxErrorLineBytes = 1000;
constexpr int kMaxErrorLines = 100;
constexpr std::size_t kInputPieceBytes = 64 * 1024;

bool makePipe(platform::UniqueFd& read, platform::UniqueFd& write)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // Both ends are taken over only after pipe2 succeeds, so a failure leaves read and write as
    // they were.
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
}

// The server's end of a pipe, for its loop; the script's end stays blocking.
Descriptor serverEnd(const asio::any_io_executor& executor, platform::UniqueFd& fd)
{
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    // The stream descriptor takes ownership through release, so the UniqueFd no longer closes it.
    return Descriptor(executor, fd.release());
}

// A script that stops reading its input must end the writing with EPIPE,
// not end the server with SIGPIPE.
void ignoreBrokenPipes()
{
    static std::once_flag once;
    // Set once for the whole process, since a signal's disposition is process-wide.
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

bool isCancelled(const asio::cancellation_state& state)
{
    return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

void ScriptRun::describe(std::string what) const
{
    platform::report(m_origin, std::move(what));
}

void ScriptRun::describeRefusal(std::string what) const
{
    platform::reportRefusal(m_origin, std::move(what));
}

// The script started with its three pipes, or nothing with failure saying why.
std::optional<platform::ChildProcess> ScriptRun::start(Pipes& pipes, std::string& failure)
{
    const std::string& script = m_launch.script;
    const bool hasBody = m_launch.bodyLength > 0;
    // The input pipe exists only when there is a body; without one the child gets a null input
    // instead.
    if ((hasBody && !makePipe(pipes.input.read, pipes.input.write)) ||
        !makePipe(pipes.output.read, pipes.output.write) || !makePipe(pipes.errors.read, pipes.errors.write)) {
        failure = "no pipe can be made for it (" + platform::systemReason(errno) + ")";
        return std::nullopt;
    }
    platform::StartOptions options;
    options.nullInput = !hasBody;
    options.standardInput = hasBody ? pipes.input.read.get() : -1;
    options.standardOutput = pipes.output.write.get();
    options.standardError = pipes.errors.write.get();
    options.extraEnvironment = m_launch.environment;
    options.workingFolder = platform::parentFolder(script);
    const bool byInterpreter = !m_launch.interpreter.empty();
    std::error_code ec;
    // With an interpreter, the interpreter's command gets the script as its only argument; without
    // one, the quoted script path is itself the command.
    auto child = platform::ChildProcess::start(byInterpreter ? m_launch.interpreter : platform::quotedWord(script),
                                               byInterpreter ? std::vector<std::string>{script}
                                                             : std::vector<std::string>{},
                                               options, ec);
    if (!child) {
        failure = "it cannot be started" + (byInterpreter ? " by \"" + m_launch.interpreter + "\"" : std::string()) +
                  " (" + ec.message() + ")";
        return std::nullopt;
    }
    // Only the script holds these ends now, so its end is the output's end.
    pipes.input.read.reset();
    // A write end left open in the server would keep the output and error pipes from ever reaching
    // end of file.
    pipes.output.write.reset();
    pipes.errors.write.reset();
    return child;
}

asio::awaitable<ScriptEnd> ScriptRun::run(ScriptLaunch launch)
{
    using namespace asio::experimental::awaitable_operators;
    m_launch = std::move(launch);
    m_body.emplace(m_launch.spoolFolder);
    const std::string& script = m_launch.script;
    // Zero-initialised, so when stat fails S_ISDIR sees no folder bits and errno's reason is
    // reported instead.
    struct stat info {};
    if (::stat(script.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        describeRefusal("the CGI script \"" + script + "\" cannot be found (" +
                 (S_ISDIR(info.st_mode) ? std::string("it is a folder") : platform::systemReason(errno)) +
                 "), so the request gets no answer");
        co_return ScriptEnd::NoScript;
    }
    ignoreBrokenPipes();
    Pipes pipes;
    std::string failure;
    auto child = start(pipes, failure);
    if (!child) {
        describeRefusal("the CGI script \"" + script + "\" cannot be run: " + failure + ", so the request gets no answer");
        co_return ScriptEnd::NoScript;
    }
    const auto executor = co_await asio::this_coro::executor;
    Descriptor toScript = pipes.input.write.valid() ? serverEnd(executor, pipes.input.write) : Descriptor(executor);
    Descriptor fromScript = serverEnd(executor, pipes.output.read);
    Descriptor errorsOfScript = serverEnd(executor, pipes.errors.read);
    // Named rather than temporaries inside the co_await (GCC 12 destroys
    // some of those twice).
    auto reading = readOutput(fromScript);
    auto background = inputAndErrors(toScript, errorsOfScript);
    auto limit = timeLimit();
    // The || operator runs all three together, gives the first to finish as a variant (0 output, 1
    // background, 2 time limit) and cancels the others.
    auto race = std::move(reading) || std::move(background) || std::move(limit);
    const Race first = co_await std::move(race);
    // readErrors was cancelled along with the race, so the last lines the script wrote may still
    // be in the pipe.
    drainErrors(errorsOfScript);
    const bool cancelled = isCancelled(co_await asio::this_coro::cancellation_state);
    co_return conclude(first, cancelled, *child);
}

// Whatever ended the run, the script's group ends with it.
ScriptEnd ScriptRun::conclude(const Race& first, bool cancelled, platform::ChildProcess& child)
{
    const std::string& script = m_launch.script;
    // Reaped before end() so that the exit status, if already there, can go into the
    // malformed-head message.
    const bool exited = child.tryReap();
    const std::string ended =
        exited && child.exitStatus() ? " (it " + platform::exitDescription(*child.exitStatus()) + ")" : "";
    child.end();
    // Index 1 means inputAndErrors ended, which only cancellation allows, so it counts as
    // cancelled, like an outer cancellation.
    if (cancelled || first.index() == 1)
        return ScriptEnd::Cancelled;
    if (first.index() == 2) {
        describeRefusal("the CGI script \"" + script + "\" did not finish within the time limit of " +
                 std::to_string(m_launch.limit ? m_launch.limit->maxTime : 0) +
                 " s; it is ended with its process group, and the request is answered 500");
        return ScriptEnd::TimeLimit;
    }
    switch (std::get<0>(first)) {
    case OutputEnd::Ended:
        return ScriptEnd::Answered;
    case OutputEnd::Malformed:
        describeRefusal("the CGI script \"" + script + "\" wrote no well-formed head: " + m_head.problem() + ended +
                 "; the request is answered 500");
        return ScriptEnd::Malformed;
    case OutputEnd::Failed:
        describeRefusal("the CGI script \"" + script + "\": " + m_failure + "; the request is answered 500");
        return ScriptEnd::Failed;
    case OutputEnd::Cancelled:
        break;
    }
    return ScriptEnd::Cancelled;
}

asio::awaitable<ScriptRun::OutputEnd> ScriptRun::readOutput(Descriptor& output)
{
    for (;;) {
        // m_buffer is shared with drainErrors, which runs only after this read is over.
        auto [ec, count] = co_await output.async_read_some(asio::buffer(m_buffer), kAwait);
        if (ec == asio::error::eof)
            co_return m_head.endOfOutput() == ScriptHead::Result::Complete ? OutputEnd::Ended : OutputEnd::Malformed;
        // Any other error, such as the abort that cancellation brings, ends the read as cancelled.
        if (ec)
            co_return OutputEnd::Cancelled;
        const OutputEnd taken = takeOutput({m_buffer.data(), count});
        if (taken != OutputEnd::Ended)
            co_return taken;
    }
}

// Ended: go on reading.
ScriptRun::OutputEnd ScriptRun::takeOutput(std::string_view bytes)
{
    // The head is fed only until it is complete; after that, whole reads go to the body. Example:
    // a read of "Content-Type: text/plain\n\nhi" consumes 26 bytes and leaves "hi" for the body.
    if (m_head.result() == ScriptHead::Result::NeedMore) {
        std::size_t consumed = 0;
        const ScriptHead::Result result = m_head.feed(bytes, consumed);
        if (result == ScriptHead::Result::Malformed)
            return OutputEnd::Malformed;
        bytes.remove_prefix(consumed);
    }
    // An empty remainder, as when a read ends exactly at the head's blank line, is not appended.
    if (!bytes.empty() && !m_body->append(bytes, m_failure))
        return OutputEnd::Failed;
    return OutputEnd::Ended;
}

asio::awaitable<void> ScriptRun::feedInput(Descriptor& input)
{
    // No input pipe was made for a request without a body.
    if (!input.is_open())
        co_return;
    const platform::UniqueFd body(::open(m_launch.bodyFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!body.valid()) {
        describe("the request body for the CGI script \"" + m_launch.script + "\" cannot be read from \"" +
                 m_launch.bodyFile + "\" (" + platform::systemReason(errno) + "); the script gets no input");
        input.close();
        co_return;
    }
    // Each piece is at most 64 KiB: a 100000-byte body goes as 65536 bytes and then 34464, each
    // read at bodyOffset plus what has been sent.
    std::vector<char> piece(static_cast<std::size_t>(std::min<uint64_t>(m_launch.bodyLength, kInputPieceBytes)));
    for (uint64_t sent = 0; sent < m_launch.bodyLength;) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(m_launch.bodyLength - sent, piece.size()));
        const ssize_t got = platform::readAllAt(body.get(), piece.data(), wanted,
                                                static_cast<off_t>(m_launch.bodyOffset + sent));
        if (got <= 0)
            break;  // the raw request is shorter than its Content-Length said: the script sees the end early
        auto [ec, written] = co_await asio::async_write(input, asio::buffer(piece.data(), static_cast<std::size_t>(got)), kAwait);
        if (ec)
            break;  // the script stopped reading (EPIPE), or the run is over
        sent += written;
    }
    std::error_code ignored;
    // Closing the write end is what shows the script the end of its input.
    input.close(ignored);  // the end of the body
}

asio::awaitable<void> ScriptRun::readErrors(Descriptor& errors)
{
    std::array<char, 4096> buffer;
    for (;;) {
        auto [ec, count] = co_await errors.async_read_some(asio::buffer(buffer), kAwait);
        if (ec) {
            // Only end of file flushes a last unfinished line; on cancellation, drainErrors does
            // that later.
            if (ec == asio::error::eof)
                takeErrors({}, true);
            co_return;
        }
        takeErrors({buffer.data(), count}, false);
    }
}

// The input and the errors go on beside the output, which alone ends the
// run: this never ends by itself, only by the cancellation that comes when
// the output has ended.
asio::awaitable<void> ScriptRun::inputAndErrors(Descriptor& input, Descriptor& errors)
{
    using namespace asio::experimental::awaitable_operators;
    auto feeding = feedInput(input);
    auto reporting = readErrors(errors);
    // Both must finish before the endless wait. If this coroutine returned here, it would win the
    // race before the output ended and the run would count as cancelled.
    co_await (std::move(feeding) && std::move(reporting));
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(kAwait);
}

// True when the limit is reached (a run without one waits for cancellation).
asio::awaitable<bool> ScriptRun::timeLimit()
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    if (m_launch.limit)
        timer.expires_after(m_launch.limit->left());
    else
        timer.expires_at(asio::steady_timer::time_point::max());
    auto [ec] = co_await timer.async_wait(kAwait);
    // True when the timer fired, false when it was cancelled because another branch finished
    // first.
    co_return !ec;
}

void ScriptRun::takeErrors(std::string_view bytes, bool ended)
{
    const auto sayLine = [this] {
        // Lines past the hundredth are counted but not said; the 101st brings a single notice that
        // the rest are left out.
        if (m_errorLines < kMaxErrorLines)
            describeRefusal("the CGI script \"" + m_launch.script + "\" wrote on its standard error: " + m_errorLine);
        else if (m_errorLines == kMaxErrorLines)
            describeRefusal("the CGI script \"" + m_launch.script + "\" wrote more than " + std::to_string(kMaxErrorLines) +
                     " lines on its standard error; the rest are left out");
        ++m_errorLines;
        m_errorLine.clear();
    };
    for (const char c : bytes) {
        if (c == '\n') {
            if (!m_errorLine.empty() && m_errorLine.back() == '\r')
                m_errorLine.pop_back();
            sayLine();
        } else if (m_errorLine.size() < kMaxErrorLineBytes) {
            // A control character would break the diagnostics' own line.
            const auto byte = static_cast<unsigned char>(c);
            // A byte below 0x20 other than a tab becomes "?", and bytes past kMaxErrorLineBytes in
            // a line are dropped until its LF, which still ends the line.
            m_errorLine += byte < 0x20 && c != '\t' ? '?' : c;
        }
    }
    // At end of file, a last line without an LF is still said.
    if (ended && !m_errorLine.empty())
        sayLine();
}

// What the script wrote on its standard error just before it ended.
void ScriptRun::drainErrors(Descriptor& errors)
{
    if (!errors.is_open())
        return;
    for (;;) {
        // The descriptor is non-blocking, so once the pipe is empty read fails with EAGAIN and the
        // loop stops. A result of 0 means the script's end is closed, which flushes a last partial
        // line.
        const ssize_t got = ::read(errors.native_handle(), m_buffer.data(), m_buffer.size());
        // A read cut short by a signal is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        takeErrors(got > 0 ? std::string_view(m_buffer.data(), static_cast<std::size_t>(got)) : std::string_view(),
                   got == 0);
        if (got <= 0)
            return;
    }
}

}  // namespace ScriptCgi
