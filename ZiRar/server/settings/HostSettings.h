#pragma once
// Loading and saving the settings, the first run, and the server-side steps
// of the program's start-up, as functions on the host state.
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
// (UserTree.h), the settings with the first run and the account tables. What goes wrong (a store or database that cannot be opened, a
// first-run write that failed) is reported to the diagnostics sink, each
// problem once; subscribe before calling to hear of it.
void StartHost(HostState& host);

// The command line, trimmed of blanks, is exactly "Hide".
bool startsHidden(std::string_view commandLine);

// The built-in CGI driver's registration for a program folder.
ExpRecord builtInDriver(const std::string& appPath);

}  // namespace nimbra
