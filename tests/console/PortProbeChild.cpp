// Probes the ports named on its command line with the scanner's probe and
// prints one line per port: the port, the errno of its own listen attempt,
// and the status the scanner would list ("-" for a free port). The tests run
// it as an ordinary user to see the privileged-port rule for real.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "ClsPort.h"

int main(int argc, char** argv)
{
    nimbra::console::ClsPort probe;
    for (int i = 1; i < argc; ++i) {
        const auto port = static_cast<uint16_t>(std::atoi(argv[i]));
        const int attempt = nimbra::console::tryListening(port);
        const auto busy = probe.Listen(port);
        std::printf("%u\t%d\t%s\n", static_cast<unsigned>(port), attempt, busy ? busy->status.c_str() : "-");
    }
    return 0;
}
