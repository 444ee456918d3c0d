#pragma once
// One extension driver's registration: the argument of RegisterExtension,
// filled by the first run, the console's wizard and Extrol.
#include <cstdint>
#include <string>

namespace nimbra {

struct ExpRecord {
    std::string Title;
    std::string Command;
    std::string Parameter;
    std::string Setup;
    std::string ExpType;  // the file type without its dot, e.g. "EXE"
    std::string Company;
    std::string Version;
    int32_t State = 1;

    bool operator==(const ExpRecord&) const = default;
};

}  // namespace nimbra
