#include "GatehandRun.h"

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "Diagnostics.h"
#include "ExchangeArgument.h"
#include "FileCopy.h"

namespace Gatehand {

namespace {

constexpr const char* kOrigin = "Gatehand";

asio::awaitable<void> runOn(CgiRun& run, CgiRequest request, CgiEnd& end)
{
    // Named, not a temporary inside the co_await (GCC 12 destroys such
    // temporaries twice).
    auto running = run.run(std::move(request));
    end = co_await std::move(running);
}

}  // namespace

GatehandRun::GatehandRun(std::string_view argument)
{
    const JointText::ExchangeArgument parsed = JointText::parseExchangeArgument(argument);
    m_hostInformation = parsed.informationHandle;
    m_hostClose = parsed.closeHandle;
}

std::string GatehandRun::hostValue(std::string_view key)
{
    std::error_code ec;
    return m_joint.GetInfo(key, ec);
}

int GatehandRun::run()
{
    m_joint.Start(m_hostInformation);
    CgiRun cgi(kOrigin, false);
    CgiEnd end = CgiEnd::NoProgram;
    {
        asio::io_context loop(1);
        CgiRequest request{.hostValue = [this](std::string_view key) { return hostValue(key); },
                           .fileNumber = m_hostInformation,
                           .ownGroup = false,
                           .limit = std::nullopt};
        asio::co_spawn(loop, runOn(cgi, std::move(request), end), asio::detached);
        loop.run();
    }
    if (end == CgiEnd::Answered)
        handBack(cgi);
    // The host may end this process as soon as it hears the close, before
    // any destructor runs; a mailbox left then would stay in the folder.
    cgi.releaseMailboxes();
    if (end == CgiEnd::Failed)
        return 1;
    signalHost();
    return 0;
}

void GatehandRun::handBack(const CgiRun& run)
{
    std::error_code ec;
    m_joint.SetOutPutType(run.outputType(), ec);
    if (ec)
        platform::report(kOrigin, "the output type cannot be handed to the host's mailbox " +
                                      std::to_string(m_hostInformation) + " (" + ec.message() + ")");
    const std::string hostOutput = hostValue("Output File");
    // A program that wrote no output has been reported by the run.
    if (hostOutput.empty() || ::access(run.outputFile().c_str(), F_OK) != 0)
        return;
    std::string failure;
    if (!copyWhole(run.outputFile(), hostOutput, failure))
        platform::report(kOrigin, failure + ", so the host gets no output");
}

void GatehandRun::signalHost()
{
    m_joint.CloseJoint(m_hostClose);
}

}  // namespace Gatehand
