#pragma once
// The program with a display: one console per program folder, the host's
// start-up, the main window (hidden and serving for "Hide"), and the end by
// "退出", the window's close or SIGINT/SIGTERM (a session's end), each going
// through the window's unload.

namespace nimbra::console {

// The program's exit status.
int runConsole(int argc, char** argv, bool hidden);

}  // namespace nimbra::console
