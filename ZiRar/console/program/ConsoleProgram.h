#pragma once
// The program with a display: one console per program folder, the host's
// start-up, the main window (hidden and serving for "Hide"), the operator
// login when one is asked for, and the end by "退出", the window's close,
// the login's cancel or SIGINT/SIGTERM (a session's end), each going
// through the window's unload; SIGHUP has the diary open its file afresh.

namespace nimbra::console {

class ConsoleHost;
class frmMain;

// The program's exit status.
int runConsole(int argc, char** argv, bool hidden);

// The window's load (hidden and serving for "Hide", else shown), with, when
// NeedLogin is 1, the operator login before anything else can be used (the
// tray offers only "退出" meanwhile); a window to be shown shows only after
// the login. False when the login was cancelled or
// the program was ended meanwhile: the window has been unloaded (site
// stopped, tray item removed, settings written back) and the program ends.
bool openConsole(frmMain& window, ConsoleHost& host, bool hidden);

}  // namespace nimbra::console
