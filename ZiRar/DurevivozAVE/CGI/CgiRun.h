#pragma once
// One run of a CGI program in the Nimbra-CGI exchange: the sequence of the
// built-in CGI driver, the one implementation that Gatehand runs as a program
// (on a small loop of its own) and the server runs in process (on the
// connection's loop). It finds the program the request names under the
// document root, makes its exchange (the "[CGI]" information text in a
// mailbox and a file, the body in the content file, a close mailbox and the
// names of the output file and the close marker), starts it with the
// exchange's one argument and the small environment, and awaits its close
// signal, the end of everything in its process group, the time limit or
// cancellation; then ends the program with its group.
//
// Every failure of a step is reported once, with the path and the system's
// reason, under the origin given; the caller answers from what exists.
// Owns its mailboxes until released or destroyed, and what its files hold
// when they end with the run.
#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "CgiFiles.h"
#include "CgiInformation.h"
#include "ExchangeHost.h"
#include "ProgramWait.h"

namespace Gatehand {

// What a host hands the CGI driver for one request.
struct CgiRequest {
    HostValue hostValue;  // the host's information text by key, as the joint's GetInfo gives it
    // Names the run's files; none: the number of the run's own close mailbox.
    std::optional<int32_t> fileNumber;
    // The program leads a process group of its own, with its input from
    // /dev/null; otherwise it stays in the caller's group, with the caller's
    // input (Gatehand's host ends Gatehand's group, and the program with it).
    bool ownGroup = false;
    std::optional<Reqwell::TimeLimit> limit;  // none: no limit of the run's own
};

enum class CgiEnd {
    NoProgram,  // no exchange, no program at the path, or it cannot start: no output
    Answered,   // it signalled, or exited with status 0 after writing its output
    TimeLimit,  // ended at the time limit: whatever it wrote by then
    Failed,     // it ended without signalling and without an answer: 500
    Cancelled,  // the awaiting coroutine was cancelled
};

class CgiRun {
public:
    // origin: who reports ("Gatehand", "nimbra"). filesEndWithRun: what the
    // four files hold goes when the run is destroyed (CgiFiles::endWithRun).
    CgiRun(std::string origin, bool filesEndWithRun);
    ~CgiRun();
    CgiRun(const CgiRun&) = delete;
    CgiRun& operator=(const CgiRun&) = delete;

    asio::awaitable<CgiEnd> run(CgiRequest request);

    // After run(): the program's answer ("" when no exchange was made) and
    // the type it reported ("" when none).
    std::string outputFile() const;
    std::string outputType() const;
    // Gives the mailboxes up now: a driver that its host may end as soon as
    // it signals does this first, or they would stay in the folder.
    void releaseMailboxes();

private:
    bool prepareExchange(const CgiRequest& request);
    bool writeExchange(const CgiRequest& request, platform::Mailbox close);
    std::optional<std::string> programToRun(const CgiRequest& request);
    CgiEnd judgeExit(const platform::ChildProcess& program, const std::string& path);
    // A failure of the server's own (its files, its mailboxes).
    void describe(std::string what) const;
    // What concerns this request's program alone (missing, refused, ended
    // badly): said, without interrupting the administrator.
    void describeRefusal(std::string what) const;

    std::string m_origin;
    bool m_filesEndWithRun;
    std::optional<CgiFiles> m_files;
    std::optional<JointText::ExchangeHost> m_exchange;
};

}  // namespace Gatehand
