#pragma once
// Gatehand as a program: the built-in CGI driver's sequence (CgiRun) between
// the request interpreter, reached through Wirelet's Joint, and the CGI
// program. It runs the sequence on a small loop of its own, with no time
// limit of its own: the host's time limit ends the driver's process group,
// and the CGI program with it, since the program stays in that group.
#include <cstdint>
#include <string_view>

#include "CgiRun.h"
#include "Joint.h"

namespace Gatehand {

class GatehandRun {
public:
    // argument: the one argument the host started the driver with.
    explicit GatehandRun(std::string_view argument);
    // Runs the whole sequence and says what the driver's exit status is.
    // The host's close mailbox says "CLOSE" at the end, so the host never
    // waits for nothing, except when the program ended without signalling
    // and without an answer: then the driver exits with status 1 without
    // signalling, and the host, finding its driver gone without a signal,
    // answers 500.
    int run();

private:
    std::string hostValue(std::string_view key);
    void handBack(const CgiRun& run);
    void signalHost();

    int32_t m_hostInformation = 0;
    int32_t m_hostClose = 0;
    Wirelet::Joint m_joint;
};

}  // namespace Gatehand
