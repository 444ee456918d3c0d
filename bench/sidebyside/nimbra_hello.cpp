// The CGI program Nimbra runs through Gatehand in the side-by-side benchmark:
// the page hello_cgi.c sends, answered through Bridgelet's CGIJoint (see
// docs/cgi.md): the body goes to the output file, no output type is set (so
// the answer is text/html), and CloseBridgelet ends the exchange.
#include <string>

#include "CGIJoint.h"
#include "ExchangeArgument.h"
#include "FileText.h"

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
    const bool written = platform::writeFileText(output, std::string_view(kHelloPage, sizeof kHelloPage - 1));
    joint.CloseBridgelet();
    return written ? 0 : 1;
}
