#pragma once
// Gatehand's "[CGI]" information text: the host's request values copied
// under the same keys, Gatehand's own file names, and the host's "[Accept]"
// block. Built as UTF-8; the run writes it in the system code page.
#include <functional>
#include <string>
#include <string_view>

namespace Gatehand {

inline constexpr int kMajorVersion = 1;
inline constexpr int kMinorVersion = 0;

// A value of the host's information text by key, as the joint's GetInfo
// gives it.
using HostValue = std::function<std::string(std::string_view key)>;

struct CgiInformationSource {
    HostValue hostValue;
    std::string_view outputFile;   // Gatehand's ".out"
    std::string_view contentFile;  // Gatehand's ".inp"
};

std::string buildCgiInformation(const CgiInformationSource& source);

// The host's "Content Length" read as a number: leading blanks, then the
// longest decimal number; a text without one counts as 0.
double contentLength(std::string_view value);

}  // namespace Gatehand
