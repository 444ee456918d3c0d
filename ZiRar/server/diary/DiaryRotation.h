#pragma once
// The diary's old files: a full diary is set aside under its own name with
// the time appended, "Diary.log-20240131-235959" (then "-2", "-3", ... when
// two rotations share a second), the way logrotate's dateext names them, so
// the names sort by age and log tools that know rotated logs find them; only
// the newest are kept. Names that do not have this exact form (a
// logrotate's "Diary.log.1", a compressed copy) are never touched.
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace nimbra {

// path's rotated name for a rotation at localTime, the sequence-th that
// second (1 is the plain name).
std::string rotatedName(const std::string& path, const std::tm& localTime, int sequence = 1);

// Renames the file at path to its rotated name for localTime, never over
// another file. The new name, or nothing with *error naming the cause.
std::optional<std::string> setAside(const std::string& path, const std::tm& localTime, std::string* error);

// The rotated files of path that exist, oldest first.
std::vector<std::string> rotatedFiles(const std::string& path);

// Removes the oldest rotated files of path until keep are left. False with
// *error naming the first that could not be removed.
bool pruneRotated(const std::string& path, int keep, std::string* error);

}  // namespace nimbra
