#pragma once
// Serving without a console: "nimbra Hide" on a machine with no display, or
// started at logon. Prints one line with the site's address, serves until
// SIGINT or SIGTERM, then shuts down as closing the window would; SIGHUP
// has the diary open its file afresh.

namespace nimbra {

// The program's exit status: 0 after a clean stop, 1 when it cannot serve.
int runHeadless();

}  // namespace nimbra
