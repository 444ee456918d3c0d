#include "CgiFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include "FileText.h"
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
    // Mostly the folders are there: one look instead of a mkdir per level.
    struct stat info {};
    if (::stat(folder().c_str(), &info) != 0 && !platform::MakePath(m_information))
        return false;
    // The information and content files are written again in full before the
    // program starts, in place: a new file each time would cost the file
    // system an inode and wake every run watching this folder. The marker
    // and the output must go, as their presence is what the program says.
    for (const std::string* name : {&m_closeMarker, &m_output})
        ::unlink(name->c_str());
    return true;
}

void CgiFiles::endWithRun() const
{
    for (const std::string* name : {&m_closeMarker, &m_output})
        ::unlink(name->c_str());
    // Emptied through a descriptor that is closed at once: ext4 would write
    // a file emptied by name to the disk at the next run's close.
    for (const std::string* name : {&m_information, &m_content})
        platform::writeFileText(*name, {});
}

std::string CgiFiles::folder() const
{
    return m_information.substr(0, m_information.rfind('/') + 1);
}

}  // namespace Gatehand
