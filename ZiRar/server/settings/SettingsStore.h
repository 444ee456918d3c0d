#pragma once
// Reading the settings key with every default, and the exact list of values a
// save writes. No state: the host decides when to read and write.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Registry.h"
#include "ServerSettings.h"

namespace nimbra {

struct LoadedSettings {
    ServerSettings settings;
    // RootPath was empty in the store: the defaults are to be written and the
    // built-in driver registered.
    bool firstRun = false;
};

LoadedSettings readSettings(Apiloft::Registry& reg, const std::string& appPath,
                            const std::string& computerName);

// Value name and text, in the order a save writes them. AuthPass is written
// as the pending copy holds it; the caller hashes a clear one first.
using SettingsImage = std::vector<std::pair<std::string_view, std::string>>;
SettingsImage settingsImage(const std::string& appPath, const ServerSettings& working,
                            const PendingSettings& pending);

// Writes every value of the image, going on past a failure so as much as
// possible is kept; *error names the first value that could not be written.
bool writeSettingsImage(Apiloft::Registry& reg, const SettingsImage& image, std::string* error);

// One trailing "/" removed, as the root is stored and used.
std::string trimRootPath(std::string_view root);

// The common account's password until the administrator sets one.
inline constexpr std::string_view kDefaultAuthPass = "Vessimard";

// The common account's password as stored (in clear or as its hash) is
// still the default one, which the help pages print for everyone to read.
// Slow for a hash (one verification): never on an event loop.
bool isDefaultAuthPass(std::string_view stored);

}  // namespace nimbra
