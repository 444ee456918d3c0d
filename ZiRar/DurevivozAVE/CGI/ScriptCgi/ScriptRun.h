#pragma once
// One run of a standard CGI script (RFC 3875), as an awaited event of the
// caller's loop: the script is started in a process group of its own, in its
// own folder, with the small environment and the meta-variables; the request
// body is streamed to its standard input from the raw request file; its
// standard output is read as a head (ScriptHead) and a body (ScriptBody);
// every line of its standard error goes to the diagnostics (bounded). The run
// ends when the script closes its output, at the time limit, or when the
// awaiting coroutine is cancelled; the script's whole group is ended then.
// Shared by the server, which runs it in process, and the ScriptCgi program.
//
// Failures are reported once under the origin given, with the script's path
// and the cause; the caller decides the status.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "Process.h"
#include "ProgramWait.h"
#include "ScriptBody.h"
#include "ScriptHead.h"

namespace ScriptCgi {

struct ScriptLaunch {
    std::string script{};     // the script's path
    // The program that runs the script, with its words (the driver's
    // Parameter, "python3" say); "" starts the script itself, whose "#!"
    // line then picks its interpreter.
    std::string interpreter{};
    std::vector<std::string> environment{};  // the meta-variables
    // Standard input: bodyLength bytes of bodyFile from bodyOffset.
    std::string bodyFile{};
    uint64_t bodyOffset = 0;
    uint64_t bodyLength = 0;
    std::optional<Reqwell::TimeLimit> limit{};  // none: no limit of the run's own
    std::string spoolFolder{};  // where a large answer waits to be sent
};

enum class ScriptEnd {
    Answered,   // a well-formed head, and the body up to the end of the output
    NoScript,   // no script at the path, or it cannot be started
    Malformed,  // its head is malformed, or its output ended before the empty line
    TimeLimit,  // ended at the time limit
    Failed,     // its answer could not be kept
    Cancelled,  // the awaiting coroutine was cancelled
};

class ScriptRun {
public:
    // origin: who reports ("nimbra", "ScriptCgi").
    explicit ScriptRun(std::string origin) : m_origin(std::move(origin)) {}

    asio::awaitable<ScriptEnd> run(ScriptLaunch launch);

    // After Answered: the script's head and body.
    const ScriptHead& head() const { return m_head; }
    ScriptBody& body() { return *m_body; }

private:
    struct Pipe {
        platform::UniqueFd read;
        platform::UniqueFd write;
    };
    enum class OutputEnd { Ended, Malformed, Failed, Cancelled };
    // What ended the run first: the output, the input and errors (only by
    // cancellation), or the time limit.
    using Race = std::variant<OutputEnd, std::monostate, bool>;
    struct Pipes {
        Pipe input;
        Pipe output;
        Pipe errors;
    };

    std::optional<platform::ChildProcess> start(Pipes& pipes, std::string& failure);
    ScriptEnd conclude(const Race& first, bool cancelled, platform::ChildProcess& child);

    asio::awaitable<OutputEnd> readOutput(asio::posix::stream_descriptor& output);
    asio::awaitable<void> feedInput(asio::posix::stream_descriptor& input);
    asio::awaitable<void> readErrors(asio::posix::stream_descriptor& errors);
    asio::awaitable<void> inputAndErrors(asio::posix::stream_descriptor& input,
                                         asio::posix::stream_descriptor& errors);
    asio::awaitable<bool> timeLimit();
    OutputEnd takeOutput(std::string_view bytes);
    void takeErrors(std::string_view bytes, bool ended);
    void drainErrors(asio::posix::stream_descriptor& errors);
    // A failure of the server's own (its files, its mailboxes).
    void describe(std::string what) const;
    // What concerns this request's program alone (missing, refused, ended
    // badly): said, without interrupting the administrator.
    void describeRefusal(std::string what) const;

    std::string m_origin;
    ScriptLaunch m_launch;
    ScriptHead m_head;
    std::optional<ScriptBody> m_body;
    std::string m_failure;
    std::string m_errorLine;
    int m_errorLines = 0;
    std::array<char, 16 * 1024> m_buffer{};
};

}  // namespace ScriptCgi
