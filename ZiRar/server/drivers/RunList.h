#pragma once
// Run lists: per driver type, the directories from which requests of the
// type may run. File AppPath + "DurevivozAVE/Run/" + TYPE + ".run" (type in
// capitals for every writer and reader). Text in the system code page, one
// quoted directory per line, CR LF; read with the comma-and-quote rules: a
// quoted record without its quotes, an unquoted one up to the next comma or
// line end with surrounding blanks dropped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra {

// The run list of a type in the program folder appPath; type with or without
// its leading dot (".EXE" or "exe").
std::string runListPathUnder(std::string_view appPath, std::string_view type);

std::vector<std::string> parseRunList(std::string_view utf8Text);
std::string formatRunList(const std::vector<std::string>& directories);  // UTF-8, CR LF

// Records as UTF-8; empty optional (errno set) when the file is missing or
// unreadable.
std::optional<std::vector<std::string>> readRunList(const std::string& path);
// Why a directory cannot be written as a record (a double quote or a line
// break would end it early), in plain words; nothing when it can.
std::optional<std::string> invalidRunDirectory(std::string_view directory);

// Rewrites the whole file (folders made when missing), replacing it at once so
// a request never sees half a list. A directory that cannot be a record
// (invalidRunDirectory) is refused. False with *error in plain words.
bool writeRunList(const std::string& path, const std::vector<std::string>& directories, std::string* error);

// The editor's completion of a typed directory: a missing final "/" added.
std::string asRunDirectory(std::string_view typed);

}  // namespace nimbra
