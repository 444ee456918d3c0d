#pragma once
// Loading and saving the settings, the first run, and the server-side steps
// of the program's start-up, as functions on the host state.
#include <functional>
#include <string>
#include <string_view>

#include "ExpRecord.h"
#include "HostState.h"

namespace nimbra {

// Opens the account database and loads both tables, reads every setting with
// its default, publishes the working snapshot and the pending copy, and on the
// first run (an empty RootPath in the store) saves the defaults, registers the
// built-in CGI driver and writes its run list. Problems are reported to the
// diagnostics sink, never thrown: the server stays usable with empty tables.
void LoadSettings(HostState& host);

// Writes the pending settings (AuthPass as its hash) in the fixed order, then
// the automatic start: the Run value and the autostart entry, both set or both
// removed. False with *error (already in plain words) when anything failed.
bool SaveSettings(HostState& host, std::string* error = nullptr);

// At exit: saves only when the settings differ from what was last loaded or
// saved (or a clear AuthPass waits to be hashed), so values someone edited
// in the store meanwhile survive. True when nothing needed saving or the
// save succeeded.
bool SaveSettingsAtExit(HostState& host, std::string* error = nullptr);

// The server-side start-up: the per-user data folder of an installed program
// (UserTree.h), the settings with the first run and the account tables. A
// store that another program holds locked is waited for (said once
// on the diagnostics sink), for as long as keepWaiting (when given, asked
// between attempts) says so. A store that cannot be read at all (not a
// database, damaged, not openable) stops the start: false with *error, which
// names the file and what to do, and nothing is loaded or written, so the
// store stays as it was. An absent store is a first run. Other problems (an
// account database that cannot be opened, a first-run write that failed) are
// reported to the sink, each once; subscribe before calling to hear of them.
// Waiting opens the store again into host.RegObj, so this runs before
// anything else uses the host (the console calls it off its window's thread).
bool StartHost(HostState& host, std::string* error = nullptr, const std::function<bool()>& keepWaiting = {});

// The program's arguments joined by blanks: its command line.
std::string commandLineOf(int argc, char** argv);
// The command line, trimmed of blanks, is exactly "Hide".
bool startsHidden(std::string_view commandLine);

// The built-in CGI driver's registration for a program folder.
ExpRecord builtInDriver(const std::string& appPath);

}  // namespace nimbra
