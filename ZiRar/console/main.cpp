// The console program, which the nimbra program becomes when a display is
// named.
#include <cstdio>

#include "ConsoleProgram.h"
#include "Display.h"
#include "HostSettings.h"

// Without a usable display the console cannot run, so it prints why and points the user to "nimbra
// Hide"; otherwise the command line decides whether the console starts hidden.
int main(int argc, char** argv)
{
    const platform::DisplayCheck display = platform::checkDisplay();
    if (display.state != platform::DisplayCheck::State::Usable) {
        // A reason, when the check gives one, goes in brackets after "needs a display"; an empty
        // reason leaves the sentence without brackets.
        std::fprintf(stderr,
                     "nimbra-console shows the Nimbra Services console and needs a display%s%s%s; without one, "
                     "start \"nimbra Hide\".\n",
                     display.reason.empty() ? "" : " (", display.reason.c_str(), display.reason.empty() ? "" : ")");
        return 1;
    }
    return nimbra::console::runConsole(argc, argv, nimbra::startsHidden(nimbra::commandLineOf(argc, argv)));
}
