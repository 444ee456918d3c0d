#include <cstdio>
#include <cstdlib>
#include <string>

#include "ConsoleProgram.h"
#include "Headless.h"
#include "HostSettings.h"

namespace {

bool hasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    const bool hidden = nimbra::startsHidden(commandLine);
    if (hasDisplay())
        return nimbra::console::runConsole(argc, argv, hidden);
    if (hidden)
        return nimbra::runHeadless();
    std::fputs("Nimbra Services needs a display for its console. To serve without one, start it as "
               "\"nimbra Hide\".\n",
               stderr);
    return 1;
}
