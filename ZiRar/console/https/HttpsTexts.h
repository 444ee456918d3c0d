#pragma once
// The console's words about HTTPS that are more than a caption: how each
// kind of device is made to trust the local authority, and what the site
// says when its HTTPS port cannot be listened on.
#include <QString>

#include <array>

namespace nimbra::console {

struct TrustSteps {
    const char* objectName;  // of the page that shows them
    QString device;          // the page's caption
    QString steps;           // "%1": an address that serves the certificate
};

// Debian's system store, Firefox, Chromium, Android, iPhone and iPad.
const std::array<TrustSteps, 5>& trustSteps();

// The site serves HTTP on, but not HTTPS on port; reason: the listening
// socket's own words (a port below 1024 without the privilege, a port
// something else holds).
QString httpsPortFailure(int port, const QString& reason);

}  // namespace nimbra::console
