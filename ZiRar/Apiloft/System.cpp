/*
 * Reads the host name, the login name and the kernel description through POSIX calls; each returns
 * a fallback text instead of failing.
 */
#include "System.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "Paths.h"

namespace Apiloft {

std::string System::ComputerName()
{
    char name[HOST_NAME_MAX + 1] = {};
    // The buffer starts zeroed and one byte is held back from gethostname, so the name stays
    // terminated even when it is cut short.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string System::UserName()
{
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it sets no limit, and a 16384-byte buffer is used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found
        || !found->pw_name || !*found->pw_name)
        return "<Unknown>";
    return found->pw_name;
}

std::string System::GetOSInfo()
{
    utsname info {};
    if (::uname(&info) != 0)
        return {};
    return std::string(info.sysname) + "  " + info.release + " " + info.version;
}

}  // namespace Apiloft
