#pragma once
// The help page fragments that help.exe carries inside (made at build time
// from ZiRar/Help/pages): UTF-8 HTML, lines ended by LF.
#include <string_view>

namespace Help {

// The fragment file's bytes; empty for a name that is not built in.
std::string_view pageSource(std::string_view name);

}  // namespace Help
