// ScriptCgi, the standard CGI driver (RFC 3875). The server runs it in
// process when a type's Command names this installation's copy; started as a
// program (through the exchange), it does the same with what the exchange
// carries.
#include <cstdio>
#include <string>

#include "ScriptDriver.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: ScriptCgi [INTERPRETER,]INFORMATION-HANDLE,CLOSE-HANDLE,INFORMATION-FILE,CLOSE-MARKER\n"
                     "The server runs this driver for a standard CGI request; it is not run by hand.\n");
        return 2;
    }
    std::string argument = argv[1];
    for (int i = 2; i < argc; ++i)
        argument.append(" ").append(argv[i]);
    return ScriptCgi::ScriptDriver(argument).run();
}
