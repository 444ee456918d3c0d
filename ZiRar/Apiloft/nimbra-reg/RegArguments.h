#pragma once
// nimbra-reg's command line, in the syntax of the desktop's reg command:
//   query KEY [/v NAME]
//   add KEY [/v NAME [/t TYPE] [/d DATA]] [/f]
//   delete KEY [/v NAME] [/f]
//   export KEY FILE [/y]
// Commands and options ignore letter case; options may start with "/" or "-".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Apiloft {

enum class RegCommand { Query, Add, Delete, Export };

struct RegRequest {
    RegCommand command = RegCommand::Query;
    int32_t root = 0;
    std::string rootName;  // the root's long name
    std::string path;      // levels below the root joined by "\"; empty for the root itself
    std::optional<std::string> valueName;
    std::optional<uint32_t> type;
    std::optional<std::string> data;
    std::string storedData;  // add /v: the bytes that /t and /d make, checked
    bool force = false;
    bool overwriteFile = false;
    std::string file;

    // "HKEY_LOCAL_MACHINE\Software\..." as messages and query show it.
    std::string keyText() const;
};

// nullopt with *error saying what is wrong with the command line.
std::optional<RegRequest> parseRegArguments(const std::vector<std::string>& args, std::string* error);

}  // namespace Apiloft
