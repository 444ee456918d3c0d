// Gatehand.exe, the built-in CGI driver. The server starts it for a request
// whose type is registered to it, with the exchange's one argument, when it
// does not carry out the driver's sequence itself.
#include <cstdio>
#include <string>

#include "GatehandRun.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: Gatehand.exe INFORMATION-HANDLE,CLOSE-HANDLE,INFORMATION-FILE,CLOSE-MARKER\n"
                     "The server starts this driver for a CGI request; it is not run by hand.\n");
        return 2;
    }
    // The command line as one text, as the driver was given it.
    std::string argument = argv[1];
    for (int i = 2; i < argc; ++i)
        argument.append(" ").append(argv[i]);
    return Gatehand::GatehandRun(argument).run();
}
