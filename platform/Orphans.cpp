#include "Orphans.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "FileText.h"
#include "ProcessGroup.h"
#include "UniqueFd.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace platform {

namespace {

// An ended orphan may leave orphans of its own; each round ends one
// generation, and a chain deeper than this is left for the sweep at the stop.
constexpr int kMaxRounds = 16;

std::atomic<bool> g_adopting{false};
std::atomic<unsigned long> g_runCount{0};
std::mutex g_knownLock;
std::unordered_multiset<pid_t> g_known;

using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;

pid_t numberOf(const char* name)
{
    char* end = nullptr;
    const long value = std::strtol(name, &end, 10);
    return (end != name && *end == '\0' && value > 0) ? static_cast<pid_t>(value) : -1;
}

// Every thread's children, from the kernel's own lists; a kernel without
// them is asked through every process's parent instead.
std::vector<pid_t> childrenOfSelf()
{
    std::vector<pid_t> children;
    const Folder tasks(::opendir("/proc/self/task"), ::closedir);
    bool listed = tasks != nullptr;
    while (listed) {
        const dirent* entry = ::readdir(tasks.get());
        if (!entry)
            break;
        if (numberOf(entry->d_name) < 0)
            continue;
        const auto text = readFileText("/proc/self/task/" + std::string(entry->d_name) + "/children");
        if (!text) {
            listed = false;
            break;
        }
        for (size_t at = 0; at < text->size();) {
            const size_t end = std::min(text->find(' ', at), text->size());
            if (const pid_t pid = numberOf(text->substr(at, end - at).c_str()); pid > 0)
                children.push_back(pid);
            at = end + 1;
        }
    }
    if (listed)
        return children;
    children.clear();
    const Folder proc(::opendir("/proc"), ::closedir);
    const pid_t self = ::getpid();
    while (proc) {
        const dirent* entry = ::readdir(proc.get());
        if (!entry)
            break;
        if (const auto fields = statFields(::dirfd(proc.get()), entry->d_name); fields && fields->parent == self)
            children.push_back(numberOf(entry->d_name));
    }
    return children;
}

bool isKnown(pid_t pid)
{
    const std::lock_guard lock(g_knownLock);
    return g_known.count(pid) > 0;
}

enum class Marking { Marked, Unmarked, Unreadable };

// An environment that reads empty belongs to a process in the middle of an
// exec (or one that cleared it), to be looked at again.
Marking markingOf(pid_t pid, std::string_view runMarker)
{
    const auto environment = readFileText("/proc/" + std::to_string(pid) + "/environ");
    if (!environment || environment->empty())
        return Marking::Unreadable;
    const std::string wanted = std::string(kRunVariable) + "=" + std::string(runMarker);
    for (size_t at = 0; at < environment->size();) {
        const size_t end = std::min(environment->find('\0', at), environment->size());
        const std::string_view entry(environment->data() + at, end - at);
        if (runMarker.empty() ? entry.starts_with(wanted) : entry == wanted)
            return Marking::Marked;
        at = end + 1;
    }
    return Marking::Unmarked;
}

struct Orphan {
    pid_t pid = -1;
    UniqueFd pidfd;
    bool exited = false;
};

// The unknown children outside the process's own group, each pinned by a
// pidfd; looked at while no child is being started, so a child just started
// is always known.
std::vector<Orphan> findOrphans()
{
    std::vector<Orphan> orphans;
    const std::unique_lock lock(childStartLock());
    const pid_t ownGroup = ::getpgrp();
    const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const pid_t pid : childrenOfSelf()) {
        if (isKnown(pid))
            continue;
        const auto fields = statFields(proc.get(), std::to_string(pid).c_str());
        if (!fields || fields->group == ownGroup)
            continue;
        UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (pidfd.valid())
            orphans.push_back({pid, std::move(pidfd), fields->state == 'Z' || fields->state == 'X'});
    }
    return orphans;
}

void reap(const Orphan& orphan, int options)
{
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(orphan.pidfd.get()), &info, WEXITED | options) <
               0 &&
           errno == EINTR) {
    }
}

}  // namespace

std::string newRunMarker()
{
    return std::to_string(::getpid()) + "." + std::to_string(++g_runCount);
}

bool adoptOrphans(std::error_code& ec)
{
    ec.clear();
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    g_adopting = true;
    return true;
}

bool adoptsOrphans()
{
    return g_adopting;
}

void endOrphansOf(std::string_view runMarker)
{
    if (!g_adopting)
        return;
    // The kernel's lists of children may skip one that moved while they were
    // read, so only two looks in a row that find nothing to do end the sweep.
    int quietLooks = 0;
    for (int round = 0; round < kMaxRounds && quietLooks < 2; ++round) {
        bool acted = false;
        for (const Orphan& orphan : findOrphans()) {
            if (orphan.exited) {
                reap(orphan, WNOHANG);
                continue;
            }
            const Marking marking = markingOf(orphan.pid, runMarker);
            if (marking == Marking::Marked) {
                ::syscall(SYS_pidfd_send_signal, orphan.pidfd.get(), SIGKILL, nullptr, 0);
                reap(orphan, 0);
            }
            acted = acted || marking != Marking::Unmarked;
        }
        quietLooks = acted ? 0 : quietLooks + 1;
    }
}

void reapExitedOrphans()
{
    if (!g_adopting)
        return;
    for (const Orphan& orphan : findOrphans()) {
        if (orphan.exited)
            reap(orphan, WNOHANG);
    }
}

std::shared_mutex& childStartLock()
{
    static std::shared_mutex lock;
    return lock;
}

void noteKnownChild(pid_t pid)
{
    const std::lock_guard lock(g_knownLock);
    g_known.insert(pid);
}

void forgetKnownChild(pid_t pid)
{
    const std::lock_guard lock(g_knownLock);
    if (const auto found = g_known.find(pid); found != g_known.end())
        g_known.erase(found);
}

}  // namespace platform
