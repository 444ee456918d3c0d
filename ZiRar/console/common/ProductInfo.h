#pragma once
// The program's version and legal notice, as the main window and the about
// box show them.
#include <QString>

namespace nimbra::console {

constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 3;
constexpr int kVersionRevision = 1322;
constexpr const char* kBuildSuffix = "202";

inline QString versionText()
{
    return QString("%1.%2.%3").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionRevision);
}

inline QString legalNotice() { return QStringLiteral("版权所有 © 2003 Corvanta Trevox。保留所有权利。"); }

inline QString productTitle() { return QStringLiteral("Nimbra Services"); }

}  // namespace nimbra::console
