#pragma once
// Why the site did not start, told to the administrator in Chinese with the
// port or the folder concerned and what to do about it.
#include <QString>

#include "StartFailure.h"

namespace nimbra::console {

// command: what lets the programs bind ports below 1024 (privilegedPortCommand()).
QString startFailureText(const StartFailure& failure, const QString& command);

// The box for an HTTPS that does not listen beside the site: the
// certificate's message as it stands, or why its port cannot be listened
// on (command: as for startFailureText).
QString httpsFailureText(const HttpsFailure& failure, const QString& command);

}  // namespace nimbra::console
