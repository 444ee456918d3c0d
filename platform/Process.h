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

#include "Command.h"

namespace platform {

// PATH, HOME, LANG and LC_*, TZ, TMPDIR, NIMBRA_MAILBOX, NIMBRA_CODEPAGE from
// the current environment when set (and the sanitizer options of test builds,
// ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS), as "NAME=value" entries.
std::vector<std::string> smallEnvironment();

struct StartOptions {
    bool newGroup = true;            // lead a process group of its own
    bool smallEnvironment = true;    // else inherit the whole environment
    bool nullInput = false;          // standard input from /dev/null, not the caller's
    // SIGKILL when the starting thread ends, as it does when the process
    // ends however it ends: start from a thread that lives as long as what
    // it starts may run.
    bool endWithParent = true;
    // Descriptors that become the program's standard input, output and
    // error (-1: the caller's own, or /dev/null for input with nullInput).
    // They may be close-on-exec; the program's copies are not.
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
    // "NAME=value", added last; replaces an entry of the same name.
    std::vector<std::string> extraEnvironment;
    std::optional<std::string> workingFolder;   // default: the program's folder
};

// A started program. Standard input, output and error are the caller's unless
// the options name others; signal dispositions and the signal mask start at
// their defaults. The program always
// finds NIMBRA_MAILBOX naming the caller's mailbox folder (as an absolute
// path), so numbers on its command line address the caller's mailboxes, and
// NIMBRA_RUN naming its run (Orphans.h): ending it ends the orphans of that
// run when the caller adopts orphans.
class ChildProcess {
public:
    // argv is splitCommand(command) followed by extraArgs. A program word
    // without "/" is looked up in PATH; a relative path is taken from the
    // current folder. Fails with ec (nothing left running) when the program is
    // missing, not executable, or cannot be started.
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
    // Blocking wait; the exit status as waitpid gives it. With newGroup,
    // whatever the program left running in its group is ended before the
    // program is reaped (while its number still names the group).
    std::optional<int> wait();
    // Reaps when exited (ending its group's leftovers as wait() does); true
    // when the process is gone.
    bool tryReap();
    // For a waiter that lets the group outlive the program: once the program
    // has exited, reaps it without touching its group and says whether the
    // group is empty, so that nothing it started can still act. False while
    // the program runs or members are left; end() still ends those, since a
    // group keeps its number while it has members.
    bool exitedLeavingNothing();
    bool running() const { return m_pid > 0 && !m_reaped; }
    // The status waitpid gave once the program is reaped; nothing before,
    // and when someone else reaped it.
    std::optional<int> exitStatus() const { return m_status; }
    // The process group whose members it may leave behind: its own with
    // newGroup, else the caller's.
    pid_t group() const;

private:
    ChildProcess(pid_t pid, int pidfd, bool group, std::string runMarker)
        : m_pid(pid), m_pidfd(pidfd), m_group(group), m_runMarker(std::move(runMarker))
    {
    }
    void endLeftovers();
    void reap();
    void close();

    pid_t m_pid = -1;
    int m_pidfd = -1;
    bool m_group = true;
    bool m_reaped = false;
    bool m_groupOutlived = false;  // reaped by exitedLeavingNothing() with members left
    std::optional<int> m_status;
    // NIMBRA_RUN in its environment; emptied once its orphans are ended.
    std::string m_runMarker;
};

}  // namespace platform
