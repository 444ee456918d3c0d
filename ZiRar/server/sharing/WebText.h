#pragma once
// Names on their way into a page, a link or a head: HTML-escaped, percent-
// encoded, and an archive's file name for Content-Disposition. A shared
// folder holds whatever names its owner gave (`# ? % [ ] , ; & "`, blanks,
// Chinese), and each must reach the browser as text and come back as the
// same name.
#include <string>
#include <string_view>

namespace nimbra::sharing {

// & < > " ' as character references: safe in text and in quoted attributes.
void appendHtml(std::string& out, std::string_view text);
std::string htmlEscaped(std::string_view text);

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX; with keepSlashes, "/" stays.
void appendPercentEncoded(std::string& out, std::string_view text, bool keepSlashes = false);
std::string percentEncoded(std::string_view text, bool keepSlashes = false);

// The Content-Disposition value for an attachment named name: an ASCII
// fallback (other characters, quotes and backslashes as "_") and the UTF-8
// name (RFC 6266, RFC 8187).
std::string attachmentDisposition(std::string_view name);

}  // namespace nimbra::sharing
