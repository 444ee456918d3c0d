#pragma once
// One run of the help program: it reads the request through Bridgelet's
// CGIJoint, answers the page its logical path and query string pick, wrapped
// between the head and end templates that lie beside the program, and
// signals the CGI driver.
#include <string>
#include <string_view>

namespace Help {

class HelpRun {
public:
    explicit HelpRun(std::string_view argument);
    // 0 once the answer is written and signalled; 1, with a message on
    // standard error and nothing written, for an argument that is not the
    // CGI driver's.
    int run();

private:
    std::string m_argument;
};

// A template beside the program, read as text of its code page; empty when
// it is missing, so that the page is still answered.
std::string readTemplate(const std::string& path);

}  // namespace Help
