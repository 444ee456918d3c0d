/*
 * Starts a program with the current environment, captures its standard output and error through
 * two pipes, waits for it and records its exit code. A separate helper waits for a given process
 * to end and kills it if it does not. runProgram creates the pipes and spawns the child with the
 * pipes' write ends copied onto descriptors 1 and 2. It then closes its own write ends, drains
 * both pipes with collect and reaps the child. A failed pipe or spawn, or a child that did not
 * exit normally, leaves exitCode at -1.
 */
#include "ChildProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "UniqueFd.h"

extern char** environ;

namespace testing_support {

namespace {

// Reads both pipes until both are closed, so that a child filling one of
// them never waits on a reader busy with the other.
void collect(int outFd, int errFd, ChildResult& result)
{
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // A read of zero means end of file, so the pipe is dropped from polling by giving
                // it a negative descriptor, which poll skips.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

ChildResult runProgram(const std::string& program, const std::vector<std::string>& args)
{
    ChildResult result;
    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC keeps the pipe's original descriptors out of the child, so only the dup2 copies on
    // 1 and 2 stay open there, since dup2 results lose that flag.
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    const platform::UniqueFd outRead(outPipe[0]);
    platform::UniqueFd outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    const platform::UniqueFd errRead(errPipe[0]);
    platform::UniqueFd errWrite(errPipe[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);

    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must close before collecting, or the pipes never reach end of file
    // and collect blocks forever.
    outWrite.reset();
    errWrite.reset();
    if (spawned == 0)
        collect(outRead.get(), errRead.get(), result);
    if (spawned != 0)
        return result;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

ChildResult runBuiltProgram(const std::string& relativePath, const std::vector<std::string>& args)
{
    return runProgram(NIMBRA_APP_DIR + relativePath, args);
}

bool goneWithin(pid_t pid, int timeoutMs)
{
    // A pidfd refers to this exact process, so the kill below cannot reach a later process that
    // reuses the number. ESRCH from opening it means the process is already gone.
    const platform::UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!fd.valid())
        return errno == ESRCH;
    pollfd entry{fd.get(), POLLIN, 0};
    const bool gone = ::poll(&entry, 1, timeoutMs) == 1;
    if (!gone)
        ::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0);
    return gone;
}

}  // namespace testing_support
