#pragma once
// The information text that describes a request to an extension driver: INI
// style, sections "[Expanding]", "[System]" and "[Accept]", value lines
// key + " = " + value, CR LF line ends. Built here as UTF-8; the Server turns
// it into the system code page where drivers read it (mailbox and ".ini").
#include <cstdint>
#include <string>
#include <string_view>

#include "HTTPINFO.h"

namespace Reqwell {

struct InformationSource {
    const HTTPINFO& record;
    int32_t Server_Port = 0;
    std::string_view ServerName{};
    std::string_view Document_Root{};
    std::string_view ClientIP{};
    std::string_view outputFile{};   // the ".out" name
    std::string_view contentFile{};  // the ".tmp" name: the raw request
};

std::string buildInformationText(const InformationSource& source);

}  // namespace Reqwell
