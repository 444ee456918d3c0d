#pragma once
// Runs a real program to its end for a test, with the test's environment, and
// collects what it wrote.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

struct ChildResult {
    int exitCode = -1;  // -1 when it could not start or did not exit normally
    std::string out;
    std::string err;
};

ChildResult runProgram(const std::string& program, const std::vector<std::string>& args);

// Whether the process ends within timeoutMs (one that is gone already
// counts); one that does not is killed, so that nothing is left to the next
// test.
bool goneWithin(pid_t pid, int timeoutMs);

// A program of the built runtime tree, by its path there ("nimbra-reg",
// "DurevivozAVE/Extrol").
ChildResult runBuiltProgram(const std::string& relativePath, const std::vector<std::string>& args);

}  // namespace testing_support
