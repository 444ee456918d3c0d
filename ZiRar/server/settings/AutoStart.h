#pragma once
// Automatic start at logon: the XDG autostart entry that desktop sessions
// read, and the WEBServer Run value kept beside it in the store. Both are
// written or removed together, so the console shows what the session does.
#include <string>
#include <string_view>

#include "Registry.h"

namespace nimbra {

// $XDG_CONFIG_HOME/autostart/nimbra.desktop (~/.config/autostart/ when unset);
// empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string autostartEntryPath();
// The command line started at logon: the program path and " Hide".
std::string autostartCommand(std::string_view programPath);
// The entry's text, with the program path quoted as the Desktop Entry format asks.
std::string autostartEntryText(std::string_view programPath);

// Writes (on) or removes (off) both; false with *error when either failed.
bool applyAutoStart(Apiloft::Registry& reg, bool on, const std::string& programPath,
                    std::string* error);

}  // namespace nimbra
