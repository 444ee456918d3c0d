/*
 * Decides whether a registration's Command is one of this installation's built-in drivers by
 * comparing device and inode numbers, which stat() takes after following links.
 */
#include "BuiltInDrivers.h"

#include <sys/stat.h>

#include <string>

#include "CodePage.h"

namespace Reqwell {

namespace {

bool sameFile(const struct stat& file, const std::string& path)
{
    struct stat other {};
    return ::stat(path.c_str(), &other) == 0 && other.st_dev == file.st_dev && other.st_ino == file.st_ino;
}

}  // namespace

DriverKind builtInDriver(std::string_view appPath, std::string_view command, std::string_view parameter)
{
    if (appPath.empty())
        return DriverKind::Program;
    // A Command with words besides the program is some other use of it.
    const std::string registered(platform::trimBlanks(command));
    struct stat file {};
    // A Command that is blank or cannot be stat()ed, such as one with arguments, is a program.
    if (registered.empty() || ::stat(registered.c_str(), &file) != 0)
        return DriverKind::Program;
    const std::string folder(appPath);
    // appPath is joined to the relative driver path as it stands, with no separator added between
    // them.
    if (sameFile(file, folder + std::string(kNimbraCgiDriver)))
        return platform::trimBlanks(parameter).empty() ? DriverKind::NimbraCgi : DriverKind::Program;
    if (sameFile(file, folder + std::string(kStandardCgiDriver)))
        return DriverKind::StandardCgi;
    return DriverKind::Program;
}

}  // namespace Reqwell
