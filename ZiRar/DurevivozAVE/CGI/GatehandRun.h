#pragma once
// One run of the built-in CGI driver: it takes a request from the request
// interpreter through Wirelet's Joint, hands it to the CGI program the URL
// names in the same exchange with a "[CGI]" text, waits for that program's
// close signal, and hands its output and output type back. The host's time
// limit is the only limit: the host ends the driver's process group, and the
// CGI program with it, since the program stays in the driver's group.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "CgiFiles.h"
#include "ExchangeHost.h"
#include "Joint.h"

namespace Gatehand {

class GatehandRun {
public:
    // argument: the one argument the host started the driver with.
    explicit GatehandRun(std::string_view argument);
    // Runs the whole sequence; the host's close mailbox says "CLOSE" at the
    // end whatever happened, so the host never waits for nothing. A step
    // that fails is reported with its path and the system's reason, and the
    // host then answers from what exists: without the program's whole
    // output, none.
    void run();

private:
    std::string hostValue(std::string_view key);
    bool prepareExchange();
    bool writeExchange();
    bool startAndWait(const std::string& program);
    void handBack();
    void signalHost();

    int32_t m_hostInformation = 0;
    int32_t m_hostClose = 0;
    Wirelet::Joint m_joint;
    std::optional<CgiFiles> m_files;
    std::optional<JointText::ExchangeHost> m_exchange;
};

}  // namespace Gatehand
