#pragma once
// A response head as its lines, so a failing comparison shows which line
// differs; an unterminated last line is marked rather than lost.
#include <string>
#include <vector>

namespace reqwell_test {

inline std::vector<std::string> headLines(const std::string& head)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < head.size()) {
        const std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back("(unterminated) " + head.substr(pos));
            break;
        }
        lines.push_back(head.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

}  // namespace reqwell_test
