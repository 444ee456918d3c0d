#pragma once
// The standard CGI driver as a program, for a registration whose Command is
// not this installation's own (which the server carries out in process): it
// takes the request from the request interpreter through Wirelet's Joint,
// runs the script with the same ScriptRun on a small loop of its own, and
// hands back what the exchange can carry: the body, as the output file, and
// its Content-Type, as the output type. A status or other header fields of
// the script cannot reach the client this way; the driver says so on the
// diagnostics when a script sends them.
#include <cstdint>
#include <string>
#include <string_view>

#include "Joint.h"
#include "ScriptRun.h"

namespace ScriptCgi {

class ScriptDriver {
public:
    // argument: [interpreter ","] information handle "," close handle ","
    // information file "," close marker, as the host builds it from the
    // registration's Parameter.
    explicit ScriptDriver(std::string_view argument);
    // The driver's exit status. It signals its host unless the script
    // failed (a malformed head, an answer that could not be kept): then it
    // exits with status 1 without signalling, and the host answers 500.
    int run();

private:
    std::string hostValue(std::string_view key);
    ScriptLaunch launch(const std::string& script, std::string& head);
    void handBack(ScriptRun& run, const std::string& script);

    std::string m_interpreter;
    int32_t m_hostInformation = 0;
    int32_t m_hostClose = 0;
    Wirelet::Joint m_joint;
};

}  // namespace ScriptCgi
