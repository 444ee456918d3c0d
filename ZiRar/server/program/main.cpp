// The nimbra program. Serving without a display links no Qt, so a site served
// headless costs the server's memory alone; with a display the process
// becomes the console program beside it, with the same command line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "Diagnostics.h"
#include "Display.h"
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
    const platform::DisplayCheck display = platform::checkDisplay();
    const std::string origin(nimbra::kMainProgram);
    if (display.state == platform::DisplayCheck::State::Usable) {
        const std::string console = platform::executableFolder() + kConsoleProgram;
        ::execv(console.c_str(), argv);
        // A console that cannot start still leaves a start at logon its site.
        platform::report(origin, "the console \"" + console + "\" cannot be started (" + platform::systemReason(errno) +
                                     (hidden ? "); the site is served without it" : ")"));
        if (!hidden)
            return 1;
    } else if (display.state == platform::DisplayCheck::State::Unusable) {
        // A toolkit would end the program at the missing display; a start at
        // logon still serves.
        if (!hidden) {
            std::fprintf(stderr,
                         "Nimbra Services cannot open the display for its console (%s). Start it on a running "
                         "desktop, or as \"nimbra Hide\" to serve without a console.\n",
                         display.reason.c_str());
            return 1;
        }
        platform::report(origin, "the display cannot be opened (" + display.reason +
                                     "); the site is served without a console");
    }
    if (hidden)
        return nimbra::runHeadless();
    std::fputs("Nimbra Services needs a display for its console. To serve without one, start it as "
               "\"nimbra Hide\".\n",
               stderr);
    return 1;
}
