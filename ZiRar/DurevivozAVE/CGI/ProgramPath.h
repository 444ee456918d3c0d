#pragma once
// Where the CGI program that a request names lives: the host's document root
// followed by the URL path of the program.
#include <optional>
#include <string>
#include <string_view>

namespace Gatehand {

// Nothing when the path could name a file outside the document root: an
// empty root, a path that does not start with "/", a "." or ".." segment,
// or a control character. The request interpreter resolves such segments
// before it hands a path on, so a path that still holds one did not come
// from it, and the driver must not run what it names.
std::optional<std::string> programPath(std::string_view documentRoot, std::string_view executablePath);

}  // namespace Gatehand
