#pragma once
// A few facts about the machine and the user.
#include <string>

namespace Apiloft {

class System {
public:
    std::string ComputerName();  // the host name, or ""
    // The private temporary folder (see platform::privateTempFolder), ending
    // in "/"; "" when none can be had.
    std::string sGetTempPath();
    std::string UserName();      // the login name, or "<Unknown>"
    std::string GetOSInfo();     // "Linux  6.1.0 #1 SMP ..." from uname
};

}  // namespace Apiloft
