/*
 * Builds one help answer from the head template, the chosen page fragment and the end template,
 * and hands it back through Bridgelet's CGIJoint. run checks the exchange argument, reads the
 * logical path and output file from the joint, lets chooseFragment ask for the query string only
 * when it needs one, writes the answer in the system code page, then sets the output type and
 * closes the joint.
 */
#include "HelpRun.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "CGIJoint.h"
#include "CodePage.h"
#include "Diagnostics.h"
#include "ExchangeArgument.h"
#include "FileText.h"
#include "PageTable.h"
#include "Paths.h"

namespace Help {

namespace {

// The head template declares the charset it is written in with this token,
// so that a browser reads the page right in either code page.
constexpr std::string_view kCharsetToken = "{charset}";

// Every "{charset}" becomes the system code page's name; the next search starts after the inserted
// name, so a name that itself held the token could not make the loop run forever.
std::string withCharset(std::string head)
{
    const std::string name = platform::codePageName(platform::systemCodePage());
    for (std::size_t at = head.find(kCharsetToken); at != std::string::npos;
         at = head.find(kCharsetToken, at + name.size()))
        head.replace(at, kCharsetToken.size(), name);
    return head;
}

}  // namespace

std::string readTemplate(const std::string& path)
{
    // A missing file leaves the stream unopened, so nothing is copied and the template comes back
    // empty, as the header promises.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return platform::readForeignText(bytes.str());
}

HelpRun::HelpRun(std::string_view argument) : m_argument(argument) {}

int HelpRun::run()
{
    const JointText::ExchangeArgument argument = JointText::parseExchangeArgument(m_argument);
    // Fewer than three commas means the four fields of the driver's argument cannot all be
    // present, so the joint is never started.
    if (argument.commas < 3) {
        platform::report("help.exe", "\"" + m_argument +
                                         "\" is not the CGI driver's argument (information handle, close handle, "
                                         "information file, close marker), so no page is answered");
        return 1;
    }
    Bridgelet::CGIJoint joint;
    joint.Start(argument.informationHandle, argument.closeHandle);
    // ec is shared by these queries and never checked, so a failed query just leaves its text
    // empty.
    std::error_code ec;
    const std::string logicalPath = joint.GetInfo("Logical Path", ec);
    const std::string outputFile = joint.GetInfo("Output File", ec);

    const std::string folder = platform::executableFolder();
    const std::string fragment =
        chooseFragment(logicalPath, [&joint] {
            std::error_code queryError;
            return joint.GetInfo("Query String", queryError);
        });
    const std::string answer =
        withCharset(readTemplate(folder + "head.nmh")) + fragment + readTemplate(folder + "end.nmh") + "\r\n";
    // A failed write is reported but still ends in 0 and the usual signal to the driver, so the
    // request is always closed.
    if (!outputFile.empty() && !platform::writeFileText(outputFile, platform::toCodePage(answer)))
        platform::report("help.exe", "the answer cannot be written to \"" + outputFile + "\" (" +
                                         platform::systemReason(errno) + ")");
    // The answer file is written before the output type is set and the joint closed.
    joint.SetOutPutType("text/html", ec);
    joint.CloseBridgelet();
    return 0;
}

}  // namespace Help
