#pragma once
// Starting a program as posix_spawn would, plus what posix_spawn cannot do:
// the program is ended with SIGKILL when the thread that started it ends, so
// a server killed outright takes its drivers with it. The pidfd comes from
// the start itself, so it always names the started program.
#include <sys/types.h>

#include <system_error>

namespace platform {

struct SpawnRequest {
    const char* program = nullptr;  // a path; no PATH search
    char* const* argv = nullptr;
    char* const* environment = nullptr;
    const char* workingFolder = nullptr;
    bool newGroup = true;       // lead a process group of its own
    bool endWithParent = true;  // SIGKILL when the starting thread ends
    bool nullInput = false;     // standard input from /dev/null (when standardInput < 0)
    int standardInput = -1;     // -1: the caller's own
    int standardOutput = -1;
    int standardError = -1;
};

// The started program's number, with its pidfd; -1 with ec when it could not
// be started (nothing is left running then). Signal dispositions and the mask
// start at their defaults in the program.
pid_t spawnProgram(const SpawnRequest& request, int& pidfd, std::error_code& ec);

}  // namespace platform
