#pragma once
// Runs a real program to its end for a test, with the test's environment, and
// collects what it wrote.
#include <string>
#include <vector>

namespace apiloft_test {

struct ChildResult {
    int exitCode = -1;  // -1 when it could not start or did not exit normally
    std::string out;
    std::string err;
};

ChildResult runProgram(const std::string& program, const std::vector<std::string>& args);

// The built nimbra-reg of this tree.
ChildResult runNimbraReg(const std::vector<std::string>& args);

}  // namespace apiloft_test
