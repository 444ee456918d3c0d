#pragma once
// Who is left in a process group, for a waiter that must know when nobody
// who could still act (write a file, send a signal) remains: the members are
// found in /proc, so callers look only once a group's leader has ended, not
// on every wake-up.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "UniqueFd.h"

namespace platform {

// A process's state letter ('Z': exited, waiting to be reaped), parent and
// process group, from "<procFolder>/<pid>/stat"; none when it is gone.
struct StatFields {
    char state = '?';
    pid_t parent = -1;
    pid_t group = -1;
};
std::optional<StatFields> statFields(int procFolder, const char* pid);

// A pidfd for every living member of the group other than the calling
// process; each becomes readable when its process ends. Members that have
// ended but wait to be reaped are left out: they can no longer act.
std::vector<UniqueFd> livingGroupMembers(pid_t group);

// How a program ended, from its waitpid status: "exited with status 1",
// "was ended by signal 11 (Segmentation fault)".
std::string exitDescription(int waitStatus);

}  // namespace platform
