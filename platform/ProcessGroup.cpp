/*
 * Reads process state from /proc. statFields() parses one stat file relative to an open /proc
 * folder descriptor; livingGroupMembers() scans every numeric entry with it and collects pidfds of
 * the live members of a group other than this process; exitDescription() turns a wait status into
 * text for messages.
 */
#include "ProcessGroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FileText.h"

namespace platform {

namespace {

bool isNumber(const char* name)
{
    // An empty name is not a number.
    if (*name == '\0')
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

}  // namespace

// "pid (comm) state ppid pgrp ...": the name may hold blanks and
// parentheses, so the fields are counted from its last ")".
std::optional<StatFields> statFields(int procFolder, const char* pid)
{
    // Opened with openat, relative to procFolder, so the name is a bare process number.
    const std::string path = std::string(pid) + "/stat";
    const UniqueFd fd(::openat(procFolder, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    char text[512];
    // One byte is kept back for the terminator.
    const ssize_t got = readAllAt(fd.get(), text, sizeof text - 1, 0);
    if (got <= 0)
        return std::nullopt;
    text[got] = '\0';
    const char* end = std::strrchr(text, ')');
    StatFields fields;
    int parent = 0;
    int group = 0;
    // "12 (a) b) S 1 12" finds its last ")" and reads state 'S', parent 1, group 12.
    if (!end || std::sscanf(end + 1, " %c %d %d", &fields.state, &parent, &group) != 3)
        return std::nullopt;
    fields.parent = parent;
    fields.group = group;
    return fields;
}

std::vector<UniqueFd> livingGroupMembers(pid_t group)
{
    std::vector<UniqueFd> members;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return members;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!isNumber(entry->d_name))
            continue;
        const auto fields = statFields(::dirfd(proc.get()), entry->d_name);
        // Zombies and dead processes can no longer act, so they are not members here.
        if (!fields || fields->group != group || fields->state == 'Z' || fields->state == 'X')
            continue;
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        // The caller never gets a pidfd of its own process.
        if (pid == self)
            continue;
        UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        // Opened after the look: the number must still name a member, not a
        // process that took it over since.
        if (pidfd.valid() && ::getpgid(pid) == group)
            members.push_back(std::move(pidfd));
    }
    return members;
}

std::string exitDescription(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
    if (WIFSIGNALED(waitStatus)) {
        const int number = WTERMSIG(waitStatus);
        // An unknown number gives no name, and the text then carries the number only.
        const char* name = ::sigdescr_np(number);
        return "was ended by signal " + std::to_string(number) + (name ? std::string(" (") + name + ")" : "");
    }
    // Stopped and continued statuses land here.
    return "ended with wait status " + std::to_string(waitStatus);
}

}  // namespace platform
