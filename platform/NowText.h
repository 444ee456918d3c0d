#pragma once
// Date and time texts shown to the administrator.
#include <ctime>
#include <string>

namespace platform {

// "2003年6月27日 9时4分5秒": numbers without leading zeros, local time.
std::string NowText();
std::string NowText(const std::tm& localTime);

}  // namespace platform
