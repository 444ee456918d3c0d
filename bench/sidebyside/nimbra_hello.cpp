// The CGI program Nimbra runs through Gatehand in the side-by-side benchmark:
// the page hello_cgi.c sends, answered through Bridgelet's CGIJoint (see
// docs/cgi.md): the body goes to the output file, no output type is set (so
// the answer is text/html), and CloseBridgelet ends the exchange.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "CGIJoint.h"
#include "ExchangeArgument.h"

extern "C" {
#include "hello_page.h"
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const auto handles = JointText::parseExchangeArgument(argv[1]);
    Bridgelet::CGIJoint joint;
    joint.Start(handles.informationHandle, handles.closeHandle);
    std::error_code ec;
    const std::string output = joint.GetInfo("Output File", ec);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::write(fd, kHelloPage, sizeof kHelloPage - 1) == sizeof kHelloPage - 1;
    if (fd >= 0)
        ::close(fd);
    joint.CloseBridgelet();
    return written ? 0 : 1;
}
