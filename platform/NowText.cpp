#include "NowText.h"

#include <string>

namespace platform {

std::string NowText()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return NowText(local);
}

std::string NowText(const std::tm& t)
{
    using std::to_string;
    // Numbers set close to their units, as Chinese dates are written; one
    // blank between the date and the time.
    return to_string(t.tm_year + 1900) + "年" + to_string(t.tm_mon + 1) + "月" + to_string(t.tm_mday) + "日 "
           + to_string(t.tm_hour) + "时" + to_string(t.tm_min) + "分" + to_string(t.tm_sec) + "秒";
}

}  // namespace platform
