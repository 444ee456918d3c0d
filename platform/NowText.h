#pragma once
// Date and time texts shown to the administrator.
#include <ctime>
#include <string>

namespace platform {

// "2003 年 6月 27日 9时 4分 5秒": numbers without leading zeros, local time.
std::string NowText();
std::string NowText(const std::tm& localTime);

}  // namespace platform
