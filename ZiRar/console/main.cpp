// The console program, which the nimbra program becomes when a display is
// named.
#include <cstdio>

#include "ConsoleProgram.h"
#include "Headless.h"
#include "HostSettings.h"

int main(int argc, char** argv)
{
    if (!nimbra::hasDisplay()) {
        std::fputs("nimbra-console shows the Nimbra Services console and needs a display; without one, "
                   "start \"nimbra Hide\".\n",
                   stderr);
        return 1;
    }
    return nimbra::console::runConsole(argc, argv, nimbra::startsHidden(nimbra::commandLineOf(argc, argv)));
}
