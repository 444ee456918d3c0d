#pragma once
// Why the site did not start, told to the administrator in Chinese with the
// port or the folder concerned and what to do about it.
#include <QString>

#include "StartFailure.h"

namespace nimbra::console {

// command: what lets the programs bind ports below 1024 (privilegedPortCommand()).
QString startFailureText(const StartFailure& failure, const QString& command);

}  // namespace nimbra::console
