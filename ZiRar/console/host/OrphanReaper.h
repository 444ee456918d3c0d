#pragma once
// Once the site has run, the console is the subreaper of what it starts, so
// what the desktop's programs leave behind comes to it: xdg-open, which
// opens the help and the diary, and the browser it starts, each reparented
// to the console when its parent ends. They are reaped as soon as they end
// (SIGCHLD wakes the window's thread), not at the next driver's sweep.
//
// One per process, made by the first ConsoleHost on the window's thread and
// kept for the program's life. The signal handler it installs passes every
// SIGCHLD on to the handler that was there before (Qt's, where Qt has one).
namespace nimbra::console {

void reapOrphansAsTheyEnd();

}  // namespace nimbra::console
