#pragma once
// The program's version and legal notice, as the main window and the about
// box show them. The version is the project's (CMakeLists.txt), which the
// Debian package carries too.
#include <QString>

namespace nimbra::console {

constexpr int kVersionMajor = NIMBRA_VERSION_MAJOR;
constexpr int kVersionMinor = NIMBRA_VERSION_MINOR;
constexpr int kVersionRevision = NIMBRA_VERSION_REVISION;
constexpr const char* kBuildSuffix = "202";

inline QString versionText()
{
    return QString("%1.%2.%3").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionRevision);
}

inline QString legalNotice() { return QStringLiteral("版权所有 © 2003 Corvanta Trevox。保留所有权利。"); }

inline QString productTitle() { return QStringLiteral("Nimbra Services"); }

}  // namespace nimbra::console
