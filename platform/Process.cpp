#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "Mailbox.h"

extern char** environ;

namespace platform {

namespace {

// Debian 12's <sys/pidfd.h> lacks C linkage, so C++ cannot link its
// declaration; the system call is the same.
int openPidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

std::error_code lastError()
{
    return std::error_code(errno, std::generic_category());
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// errno-style result: 0 when path is a regular file we may execute.
int executableError(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return EACCES;
    return 0;
}

// Inside double quotes a backslash only escapes what the shell lets it.
bool escapableInDoubleQuotes(char c)
{
    return c == '"' || c == '\\' || c == '$' || c == '`' || c == '\n';
}

enum class Quoting { None, Single, Double };

std::vector<std::string> splitWords(std::string_view command)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    Quoting quoting = Quoting::None;
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        const bool hasNext = i + 1 < command.size();
        switch (quoting) {
        case Quoting::Single:  // everything literal up to the closing quote
            if (c == '\'')
                quoting = Quoting::None;
            else
                word += c;
            break;
        case Quoting::Double:
            if (c == '"')
                quoting = Quoting::None;
            else if (c == '\\' && hasNext && escapableInDoubleQuotes(command[i + 1]))
                word += command[++i];
            else
                word += c;
            break;
        case Quoting::None:
            if (isBlank(c)) {
                if (inWord)
                    words.push_back(std::exchange(word, {}));
                inWord = false;
                break;
            }
            inWord = true;
            if (c == '\'')
                quoting = Quoting::Single;
            else if (c == '"')
                quoting = Quoting::Double;
            else if (c == '\\' && hasNext)
                word += command[++i];
            else
                word += c;
            break;
        }
    }
    if (quoting != Quoting::None)
        return {};  // an unclosed quote: what was meant cannot be known
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

std::string absolutePath(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    return cwd == "/" ? "/" + path : cwd + "/" + path;
}

std::string searchPath()
{
    if (const char* path = std::getenv("PATH"))
        return path;
    std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
    ::confstr(_CS_PATH, fallback.data(), fallback.size());
    fallback.pop_back();  // the terminating NUL
    return fallback;
}

// The search posix_spawnp makes, done here because the program's folder
// becomes its working folder, and relative names must be fixed first.
std::optional<std::string> findInPath(const std::string& name, std::error_code& ec)
{
    int error = ENOENT;
    const std::string path = searchPath();
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string folder = end > start ? path.substr(start, end - start) : ".";
        const std::string candidate = absolutePath(folder + "/" + name);
        const int found = executableError(candidate);
        if (found == 0)
            return candidate;
        if (found == EACCES)
            error = EACCES;  // keep looking, but a later miss must not hide it
        start = end + 1;
    }
    ec = std::error_code(error, std::generic_category());
    return std::nullopt;
}

std::optional<std::string> resolveProgram(const std::string& word, std::error_code& ec)
{
    if (word.empty()) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return std::nullopt;
    }
    if (word.find('/') == std::string::npos)
        return findInPath(word, ec);
    std::string path = absolutePath(word);
    if (const int error = executableError(path); error != 0) {
        ec = std::error_code(error, std::generic_category());
        return std::nullopt;
    }
    return path;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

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

std::vector<std::string> childEnvironment(const StartOptions& options)
{
    std::vector<std::string> environment = options.smallEnvironment ? smallEnvironment() : wholeEnvironment();
    setEntry(environment, "NIMBRA_MAILBOX=" + mailboxFolderPath());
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

// The spawn attributes and file actions, released on every path out.
class SpawnSetup {
public:
    SpawnSetup(bool newGroup, bool nullInput, const std::string& workingFolder)
    {
        ::posix_spawnattr_init(&attributes);
        ::posix_spawn_file_actions_init(&actions);
        // A server that ignores SIGPIPE or blocks signals in its threads
        // must not hand that on: a driver expects the usual defaults.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setsigdefault(&attributes, &all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (newGroup) {
            flags |= POSIX_SPAWN_SETPGROUP;
            ::posix_spawnattr_setpgroup(&attributes, 0);
        }
        ::posix_spawnattr_setflags(&attributes, flags);
        // A driver that reads its input must not take the terminal's.
        if (nullInput)
            ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
};

void waitForExit(pid_t pid)
{
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::vector<std::string> splitCommand(std::string_view command)
{
    const std::string whole(trimBlanks(command));
    if (whole.find('/') != std::string::npos && executableError(whole) == 0)
        return {whole};
    return splitWords(command);
}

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
    std::vector<std::string> environment = childEnvironment(options);

    SpawnSetup setup(options.newGroup, options.nullInput, options.workingFolder.value_or(folderOf(*program)));
    std::vector<char*> argPointers = pointers(argv);
    std::vector<char*> environmentPointers = pointers(environment);
    pid_t pid = -1;
    if (const int error = ::posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attributes,
                                        argPointers.data(), environmentPointers.data());
        error != 0) {
        ec = std::error_code(error, std::generic_category());  // glibc has reaped the failed child
        return std::nullopt;
    }
    const int pidfd = openPidfd(pid);
    if (pidfd < 0) {
        ec = lastError();
        ::kill(options.newGroup ? -pid : pid, SIGKILL);
        waitForExit(pid);
        return std::nullopt;
    }
    return ChildProcess(pid, pidfd, options.newGroup);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_pidfd(std::exchange(other.m_pidfd, -1)),
      m_group(other.m_group),
      m_reaped(other.m_reaped),
      m_groupOutlived(std::exchange(other.m_groupOutlived, false)),
      m_status(other.m_status)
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
    if (!running())
        return;
    if (m_group)
        ::kill(-m_pid, SIGKILL);
    // The program itself as well, by its pidfd: should it have left its group,
    // the reaping below must still not wait for it forever.
    ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0);
    reap();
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
}

}  // namespace platform
