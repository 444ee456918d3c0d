#pragma once
// A few facts about the machine and the user.
#include <string>
#include <system_error>

#include "Paths.h"

namespace Apiloft {

class System {
public:
    std::string ComputerName();  // the host name, or ""
    // The private temporary folder (see platform::privateTempFolder), ending
    // in "/"; "" when none can be had. Inline, so that a program linked whole
    // that asks only this (Gatehand) does not take in the user lookups.
    std::string sGetTempPath()
    {
        std::error_code ec;
        return platform::privateTempFolder(ec);
    }
    std::string UserName();      // the login name, or "<Unknown>"
    std::string GetOSInfo();     // "Linux  6.1.0 #1 SMP ..." from uname
};

}  // namespace Apiloft
