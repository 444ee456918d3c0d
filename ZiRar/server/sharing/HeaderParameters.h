#pragma once
// The parameters of a header value such as
//   form-data; name="file"; filename="a.txt"; filename*=UTF-8''%E5%9B%BE.jpg
//   multipart/form-data; boundary="----x"
// (RFC 9110's parameters, RFC 8187's extended values), and the first field
// of a head by its name. Pure.
#include <optional>
#include <string>
#include <string_view>

namespace nimbra::sharing {

// The value's first item before any ";" ("form-data", "multipart/form-data"),
// blanks trimmed.
std::string_view leadingItem(std::string_view value);

// The parameter named name (letter case aside), unquoted: a quoted value
// ends at its next double quote, as the multipart heads of browsers and curl
// are written (they percent-escape a quote inside a name rather than put a
// backslash before it); a token ends at the next ";" or blank. Nothing when
// it is absent.
std::optional<std::string> parameter(std::string_view value, std::string_view name);

// An extended value "UTF-8'lang'text" with its %XX decoded; nothing when it
// is not UTF-8 or not well formed.
std::optional<std::string> extendedValue(std::string_view value);

// The first field of head named name (letter case aside) at the start of a
// line, after its colon with surrounding blanks trimmed; nothing when absent.
// head: field lines ending in CR LF (a request line first is skipped like
// any line without that name).
std::optional<std::string_view> headField(std::string_view head, std::string_view name);

}  // namespace nimbra::sharing
