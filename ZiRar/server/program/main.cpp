// The nimbra program. Serving without a display links no Qt, so a site served
// headless costs the server's memory alone; with a display the process
// becomes the console program beside it, with the same command line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "Diagnostics.h"
#include "Headless.h"
#include "HostKeys.h"
#include "HostSettings.h"
#include "Paths.h"

namespace {

constexpr const char* kConsoleProgram = "nimbra-console";

}  // namespace

int main(int argc, char** argv)
{
    const bool hidden = nimbra::startsHidden(nimbra::commandLineOf(argc, argv));
    if (nimbra::hasDisplay()) {
        const std::string console = platform::executableFolder() + kConsoleProgram;
        ::execv(console.c_str(), argv);
        // A console that cannot start still leaves a start at logon its site.
        platform::report(std::string(nimbra::kMainProgram),
                         "the console \"" + console + "\" cannot be started (" + platform::systemReason(errno) +
                             (hidden ? "); the site is served without it" : ")"));
        if (!hidden)
            return 1;
    }
    if (hidden)
        return nimbra::runHeadless();
    std::fputs("Nimbra Services needs a display for its console. To serve without one, start it as "
               "\"nimbra Hide\".\n",
               stderr);
    return 1;
}
