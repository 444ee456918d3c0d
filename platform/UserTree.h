#pragma once
// The per-user data folder of an installed program tree. An installed tree
// (cmake --install, the Debian package) is never written to: a program started
// from it keeps its AppPath in the user's data folder, which every start of the
// main program brings up to date from the tree:
//  - every folder of the tree exists there (new folders 0700);
//  - every data file (default site, help pages, signature file, run lists)
//    that the folder lacks is copied, whole or not at all, and is the user's
//    from then on: a later start never overwrites it, so edits survive an
//    upgrade, while a file the tree gained since (a new help page), or one
//    the user deleted, is copied in;
//  - every program (an executable file, or a link, of the tree) is a symbolic
//    link to the installed one, so each path the system forms from AppPath runs
//    the program of the installed tree, and an upgrade reaches every user. A
//    link that names anything else is pointed at the tree again; a file the
//    user put in a program's place is left as it is.
// Nothing is removed: a copy or link of something the tree no longer has stays.
#include <string>
#include <string_view>

namespace platform {

// The file that marks a program tree as installed, at the tree's top.
constexpr std::string_view kInstalledMarker = "nimbra.installed";

// True when folder (ending in "/") is the top of an installed tree.
bool isInstalledTree(const std::string& folder);
// executableFolder() when the running program is the top-level program of an
// installed tree, else empty.
std::string installedTree();
// $XDG_DATA_HOME/nimbra/ (an absolute XDG_DATA_HOME only, as the base
// directory rules ask), else ~/.local/share/nimbra/ below HOME or, without
// HOME, the home folder the password database gives. Ends in "/".
std::string userDataFolder();

// Brings userFolder up to date with the tree at installedTree, as described
// above. Reports every file or folder it cannot make and goes on with the
// others; false when anything failed.
bool populateUserTree(const std::string& installedTree, const std::string& userFolder);

// The main program's start: when appPath is the per-user folder of the
// installed tree this program runs from, populateUserTree; a build tree or a
// NIMBRA_HOME elsewhere needs nothing. False when the population failed.
bool prepareUserTree(const std::string& appPath);

}  // namespace platform
