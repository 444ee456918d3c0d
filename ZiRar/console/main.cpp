#include <cstdio>
#include <cstdlib>
#include <string>

#include "Headless.h"
#include "HostSettings.h"

int main(int argc, char** argv)
{
    std::string commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    if (nimbra::startsHidden(commandLine))
        return nimbra::runHeadless();

    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) {
        std::fputs("Nimbra Services needs a display for its console. To serve without one, start it as "
                   "\"nimbra Hide\".\n",
                   stderr);
        return 1;
    }
    std::fputs("Nimbra Services: this build has no console yet; start it as \"nimbra Hide\" to serve.\n", stderr);
    return 1;
}
