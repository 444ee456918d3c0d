#include "CgiFiles.h"

#include <unistd.h>

#include "Paths.h"

namespace Gatehand {

namespace {

constexpr const char* kBaseName = "Corvanta/Trevox/Services/NimbraCGI/Nimbra_CGI~";

}  // namespace

CgiFiles::CgiFiles(const std::string& tempFolder, int32_t hostInformationHandle)
{
    const std::string base = tempFolder + kBaseName + std::to_string(hostInformationHandle);
    m_information = base + ".ini";
    m_closeMarker = base + ".close";
    m_content = base + ".inp";
    m_output = base + ".out";
}

bool CgiFiles::prepare() const
{
    if (!platform::MakePath(m_information))
        return false;
    for (const std::string* name : {&m_information, &m_closeMarker, &m_content, &m_output})
        ::unlink(name->c_str());
    return true;
}

std::string CgiFiles::folder() const
{
    return m_information.substr(0, m_information.rfind('/') + 1);
}

}  // namespace Gatehand
