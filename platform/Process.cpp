#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "Mailbox.h"
#include "Orphans.h"
#include "Paths.h"
#include "Spawn.h"

extern char** environ;

namespace platform {

namespace {

std::string_view nameOf(std::string_view entry)
{
    return entry.substr(0, entry.find('='));
}

bool passesThrough(std::string_view name)
{
    static constexpr std::string_view kNames[] = {
        "PATH", "HOME", "LANG", "TZ", "TMPDIR", "NIMBRA_MAILBOX", "NIMBRA_CODEPAGE",
        // Test builds: a sanitizer report of a started program must reach
        // the place where the run collects them.
        "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
    return name.starts_with("LC_") || std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

void setEntry(std::vector<std::string>& environment, std::string entry)
{
    const std::string_view name = nameOf(entry);
    auto same = std::find_if(environment.begin(), environment.end(),
                             [name](const std::string& e) { return nameOf(e) == name; });
    if (same != environment.end())
        *same = std::move(entry);
    else
        environment.push_back(std::move(entry));
}

std::vector<std::string> wholeEnvironment()
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    return environment;
}

// A process that adopts orphans tells its own runs apart; any other hands
// on the run it belongs to, so the adopting server finds what its programs
// start in turn.
std::string runMarkerFor()
{
    const char* inherited = ::getenv(std::string(kRunVariable).c_str());
    return inherited && *inherited && !adoptsOrphans() ? std::string(inherited) : newRunMarker();
}

std::vector<std::string> childEnvironment(const StartOptions& options, const std::string& runMarker)
{
    std::vector<std::string> environment = options.smallEnvironment ? smallEnvironment() : wholeEnvironment();
    setEntry(environment, "NIMBRA_MAILBOX=" + mailboxFolderPath());
    setEntry(environment, std::string(kRunVariable) + "=" + runMarker);
    for (const std::string& entry : options.extraEnvironment)
        setEntry(environment, entry);
    return environment;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

std::vector<std::string> smallEnvironment()
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (text.find('=') != std::string_view::npos && passesThrough(nameOf(text)))
            environment.emplace_back(text);
    }
    return environment;
}

std::optional<ChildProcess> ChildProcess::start(std::string_view command, const std::vector<std::string>& extraArgs,
                                                const StartOptions& options, std::error_code& ec)
{
    ec.clear();
    std::vector<std::string> argv = splitCommand(command);
    if (argv.empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    const auto program = resolveProgram(argv.front(), ec);
    if (!program)
        return std::nullopt;
    if (argv.front().find('/') != std::string::npos)
        argv.front() = *program;  // a relative name would not hold in the new folder
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    std::string runMarker = runMarkerFor();
    std::vector<std::string> environment = childEnvironment(options, runMarker);
    const std::string workingFolder = options.workingFolder.value_or(parentFolder(*program));
    std::vector<char*> argPointers = pointers(argv);
    std::vector<char*> environmentPointers = pointers(environment);
    const SpawnRequest request{.program = program->c_str(),
                               .argv = argPointers.data(),
                               .environment = environmentPointers.data(),
                               .workingFolder = workingFolder.c_str(),
                               .newGroup = options.newGroup,
                               .endWithParent = options.endWithParent,
                               .nullInput = options.nullInput,
                               .standardInput = options.standardInput,
                               .standardOutput = options.standardOutput,
                               .standardError = options.standardError};
    int pidfd = -1;
    pid_t pid = -1;
    {
        const std::shared_lock starting(childStartLock());
        pid = spawnProgram(request, pidfd, ec);
        if (pid < 0)
            return std::nullopt;
        noteKnownChild(pid);
    }
    return ChildProcess(pid, pidfd, options.newGroup, std::move(runMarker));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_pidfd(std::exchange(other.m_pidfd, -1)),
      m_group(other.m_group),
      m_reaped(other.m_reaped),
      m_groupOutlived(std::exchange(other.m_groupOutlived, false)),
      m_status(other.m_status),
      m_runMarker(std::move(other.m_runMarker))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        close();
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::exchange(other.m_pidfd, -1);
        m_group = other.m_group;
        m_reaped = other.m_reaped;
        m_groupOutlived = std::exchange(other.m_groupOutlived, false);
        m_status = other.m_status;
        m_runMarker = std::move(other.m_runMarker);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    close();
}

void ChildProcess::close()
{
    end();
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    m_pidfd = -1;
    m_pid = -1;
}

void ChildProcess::end()
{
    if (m_groupOutlived && m_pid > 0)
        ::kill(-m_pid, SIGKILL);
    m_groupOutlived = false;
    if (running()) {
        if (m_group)
            ::kill(-m_pid, SIGKILL);
        // The program itself as well, by its pidfd: should it have left its
        // group, the reaping below must still not wait for it forever.
        ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0);
        reap();
    }
    // Reaped, the program has handed what it left outside its group to this
    // process, when this process adopts orphans.
    if (!m_runMarker.empty())
        endOrphansOf(std::exchange(m_runMarker, std::string()));
}

std::optional<int> ChildProcess::wait()
{
    if (running()) {
        siginfo_t info{};
        int rc = 0;
        while ((rc = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
        }
        if (rc == 0)
            endLeftovers();
        reap();
    }
    return m_status;
}

pid_t ChildProcess::group() const
{
    return m_group ? m_pid : ::getpgrp();
}

bool ChildProcess::tryReap()
{
    if (!running())
        return true;
    siginfo_t info{};
    const int rc = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid == 0)
        return false;  // still running
    if (rc == 0)
        endLeftovers();  // not when it was reaped elsewhere: its number may be reused
    reap();
    return true;
}

bool ChildProcess::exitedLeavingNothing()
{
    if (running()) {
        siginfo_t info{};
        const int rc = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (rc == 0 && info.si_pid == 0)
            return false;  // still running
        reap();
        m_groupOutlived = m_group;
    }
    // The reaped leader no longer counts, so the group is empty exactly when
    // no process carries its number.
    if (m_groupOutlived && ::kill(-m_pid, 0) != 0 && errno == ESRCH)
        m_groupOutlived = false;
    return !m_groupOutlived;
}

// Until the leader is reaped its number cannot be reused, so the signal can
// only reach the group it started.
void ChildProcess::endLeftovers()
{
    if (m_group && running())
        ::kill(-m_pid, SIGKILL);
}

void ChildProcess::reap()
{
    int status = 0;
    pid_t got = -1;
    while ((got = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // ECHILD: someone else reaped it (SIGCHLD ignored); it is gone all the same.
    if (got == m_pid)
        m_status = status;
    m_reaped = true;
    forgetKnownChild(m_pid);
}

}  // namespace platform
