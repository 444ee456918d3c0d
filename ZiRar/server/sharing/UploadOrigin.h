#pragma once
// Whether an upload comes from a page of this site. A browser names the page
// a request comes from in Origin (and, where it sends none, in Referer), so
// a page elsewhere that makes a signed-in visitor's browser post to this
// site is told apart by that name: its scheme, host and port must be the
// site's own. The site is what the request addressed (its Host), over HTTP,
// or over HTTPS when the site serves it, also on the HTTPS port; a port left
// out is the scheme's own. A request that names no page at all (curl, a program) is not from a
// browser's page, and passes. Pure.
#include <string_view>

namespace nimbra::sharing {

enum class UploadOrigin {
    None,     // neither field: not sent by a page
    Same,     // a page of this site
    Foreign,  // a page of another site, "null", or a value that names no site
};

// origin and referer: the fields' values (empty when absent); host: the
// request's Host ("name", "name:port", "[::1]:port"); httpsPort: the HTTPS
// port while HTTPS is served, else 0.
UploadOrigin uploadOrigin(std::string_view origin, std::string_view referer, std::string_view host,
                          int httpsPort);

}  // namespace nimbra::sharing
