// help.exe, the help CGI program: the CGI driver starts it for a request of
// /nimbrahelp/help.exe/... with the exchange's one argument.
#include <string>

#include "HelpRun.h"

int main(int argc, char** argv)
{
    std::string argument;
    for (int i = 1; i < argc; ++i)
        argument.append(i > 1 ? " " : "").append(argv[i]);
    return Help::HelpRun(argument).run();
}
