#include "Spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// The child runs on this stack until exec, borrowing the caller's memory as
// posix_spawn's own child does; the first call of a library function there
// binds its symbol, which takes a few kilobytes.
constexpr size_t kChildStackBytes = 64 * 1024;

// The kernel's signal mask size, for the raw calls below.
constexpr size_t kKernelSigsetBytes = 8;

struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

struct ChildSetup {
    const SpawnRequest* request;
    pid_t parent;
    volatile int error;  // what stopped the child before exec, seen by the caller
};

// Shares the caller's memory and runs before exec, so it only makes system
// calls: no allocation, no locks, and the signal calls go straight to the
// kernel rather than through a sanitizer's bookkeeping.
[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void childFails(ChildSetup* setup, int error)
{
    setup->error = error;
    ::_exit(127);
}

__attribute__((no_sanitize("address", "undefined"))) bool moveTo(int from, int to)
{
    if (from == to)  // kept, but no longer closed by exec
        return ::fcntl(to, F_SETFD, 0) == 0;
    return ::dup2(from, to) == to;
}

__attribute__((no_sanitize("address", "undefined"))) void resetSignals()
{
    KernelSigaction standard{};
    standard.handler = SIG_DFL;
    for (int number = 1; number < _NSIG; ++number)
        if (number != SIGKILL && number != SIGSTOP)
            ::syscall(SYS_rt_sigaction, number, &standard, nullptr, kKernelSigsetBytes);
    const unsigned long none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSigsetBytes);
}

__attribute__((no_sanitize("address", "undefined"))) int startInChild(void* argument)
{
    auto* setup = static_cast<ChildSetup*>(argument);
    const SpawnRequest& request = *setup->request;
    if (request.newGroup && ::setpgid(0, 0) != 0)
        childFails(setup, errno);
    if (request.endWithParent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            childFails(setup, errno);
        if (::getppid() != setup->parent)  // the server died before the signal was armed
            childFails(setup, ESRCH);
    }
    if (request.standardInput >= 0) {
        if (!moveTo(request.standardInput, STDIN_FILENO))
            childFails(setup, errno);
    } else if (request.nullInput) {
        const int input = ::open("/dev/null", O_RDONLY);
        if (input < 0 || !moveTo(input, STDIN_FILENO))
            childFails(setup, errno);
        if (input != STDIN_FILENO)
            ::close(input);
    }
    if (request.standardOutput >= 0 && !moveTo(request.standardOutput, STDOUT_FILENO))
        childFails(setup, errno);
    if (request.standardError >= 0 && !moveTo(request.standardError, STDERR_FILENO))
        childFails(setup, errno);
    if (request.workingFolder && ::chdir(request.workingFolder) != 0)
        childFails(setup, errno);
    resetSignals();
    ::execve(request.program, request.argv, request.environment);
    childFails(setup, errno);
}

}  // namespace

pid_t spawnProgram(const SpawnRequest& request, int& pidfd, std::error_code& ec)
{
    ec.clear();
    pidfd = -1;
    void* stack = ::mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                         -1, 0);
    if (stack == MAP_FAILED) {
        ec = std::error_code(errno, std::generic_category());
        return -1;
    }
    // No handler of the caller's may run in the child while it shares the
    // caller's memory; the child unblocks signals just before exec.
    sigset_t all;
    sigset_t before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    ChildSetup setup{&request, ::getpid(), 0};
    int fd = -1;
    const pid_t pid = ::clone(startInChild, static_cast<char*>(stack) + kChildStackBytes,
                              CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &setup, &fd);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::munmap(stack, kChildStackBytes);
    if (pid < 0) {
        ec = std::error_code(cloneError, std::generic_category());
        return -1;
    }
    if (setup.error != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(fd);
        ec = std::error_code(setup.error, std::generic_category());
        return -1;
    }
    pidfd = fd;  // close-on-exec from the start
    return pid;
}

}  // namespace platform
