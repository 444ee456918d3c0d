#pragma once
// Starts a program from a command line and does not wait for it (a driver's
// settings program). Windows take one as a value, so a test can hand in its
// own and see what would have been started.
#include <QString>

#include <functional>

namespace nimbra::console {

// True once the program runs; false with *error saying why it could not start.
using ProgramStarter = std::function<bool(const QString& commandLine, QString* error)>;

// The command line split into words as the server splits a driver's Command
// (no shell), the program found as the shell would find it, and started
// detached in its own folder, so it outlives the console if it wants to.
ProgramStarter systemProgramStarter();

}  // namespace nimbra::console
