#pragma once
// What the settings dialog's tab "HTTPS" shows of the pending settings, and
// how its boxes become settings again on Apply, without widgets. As on the
// other tabs, a switch shows checked only for a stored 1, and the port is
// taken as the numeric prefix of its text (a text that is no port reads as
// the default, 443, at the next start). Two choices are refused, since the
// site could not serve them: the HTTPS port equal to the HTTP port, and
// the administrator's certificate chosen without both of its files.
#include <QString>

#include "ServerSettings.h"

namespace nimbra::console {

struct HttpsValues {
    bool useHttps = false;
    QString port;
    bool redirect = false;
    int certificateOption = 0;  // 0: the local authority's; 1: the files below
    QString certificateFile;
    QString keyFile;
};

HttpsValues shownHttpsValues(const PendingSettings& pending);

// Puts the values into pending, whose Port is already the one the dialog
// takes. False with *refusal (the warning's text) when they cannot be
// taken; pending is then left as it was.
bool takeHttpsValues(const HttpsValues& values, PendingSettings& pending, QString* refusal);

}  // namespace nimbra::console
