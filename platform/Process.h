#pragma once
// Starting and ending programs without a shell. A started program gets its own
// folder as working directory and a small environment; with newGroup it leads
// a process group of its own, so ending it ends everything it started.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// A Command that names an existing executable file as a whole is that program
// (so a path with blanks works unquoted); otherwise it is split into words
// with shell-like quoting ('...', "...", backslash), no expansions.
std::vector<std::string> splitCommand(std::string_view command);

// PATH, HOME, LANG and LC_*, TZ, TMPDIR, NIMBRA_MAILBOX, NIMBRA_CODEPAGE from
// the current environment when set (and the sanitizer options of test builds),
// as "NAME=value" entries.
std::vector<std::string> smallEnvironment();

struct StartOptions {
    bool newGroup = true;            // lead a process group of its own
    bool smallEnvironment = true;    // else inherit the whole environment
    std::vector<std::string> extraEnvironment;  // "NAME=value", added last
    std::optional<std::string> workingFolder;   // default: the program's folder
};

class ChildProcess {
public:
    // argv is splitCommand(command) followed by extraArgs.
    static std::optional<ChildProcess> start(std::string_view command,
                                             const std::vector<std::string>& extraArgs,
                                             const StartOptions& options, std::error_code& ec);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Ends the group (or the process) if still running, and reaps it.
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    // A pidfd: readable once the process has exited. Owned by this object.
    int pidfd() const { return m_pidfd; }
    // SIGKILL to the whole group (newGroup) or the process, then reap.
    void end();
    // Blocking wait; the exit status as waitpid gives it.
    std::optional<int> wait();
    // Reaps when exited; true when the process is gone.
    bool tryReap();
    bool running() const { return m_pid > 0 && !m_reaped; }

private:
    ChildProcess(pid_t pid, int pidfd, bool group) : m_pid(pid), m_pidfd(pidfd), m_group(group) {}
    pid_t m_pid = -1;
    int m_pidfd = -1;
    bool m_group = true;
    bool m_reaped = false;
};

}  // namespace platform
