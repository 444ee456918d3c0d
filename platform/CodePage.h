#pragma once
// The system code page: the character set of texts the system writes to files,
// mailboxes and the registry store. Inside the program all text is UTF-8; these
// functions convert at the edges.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class CodePage { Utf8, Gb18030 };

// Read once from the locale (nl_langinfo(CODESET)): C/POSIX count as UTF-8,
// GBK/GB2312/GB18030 as GB18030. NIMBRA_CODEPAGE ("UTF-8", "GB18030", "GBK")
// overrides the locale.
CodePage systemCodePage();
// Lets tests run the same cases under both code pages in one process.
void setSystemCodePageForTesting(std::optional<CodePage> codePage);
const char* codePageName(CodePage codePage);

// UTF-8 -> code-page bytes. Input that is not valid UTF-8 is passed through
// unchanged byte for byte where possible; nothing is lost silently.
std::string toCodePage(std::string_view utf8);
std::string toCodePage(std::string_view utf8, CodePage codePage);
// Code-page bytes -> UTF-8; undecodable bytes become U+FFFD.
std::string fromCodePage(std::string_view bytes);
std::string fromCodePage(std::string_view bytes, CodePage codePage);

bool isValidUtf8(std::string_view bytes);
// The first bytes of a file: valid UTF-8, where a sequence cut off by the end
// of the sample still counts (the rest of it lies beyond).
bool startsAsUtf8(std::string_view start);
// Text files that others write (driver descriptions, the signature file, help
// templates): UTF-8 when the bytes are valid UTF-8, else GB18030.
std::string readForeignText(std::string_view bytes);

// Case-insensitive comparison that folds ASCII letters only (never GBK bytes).
bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string::size_type findIgnoreCase(std::string_view haystack, std::string_view needle,
                                      std::string::size_type from = 0);
std::string toUpperAscii(std::string_view text);
// Without leading and trailing blanks and tabs: a header field's value, a
// command line, a record of a list.
std::string_view trimBlanks(std::string_view text);
// Without leading and trailing blanks, tabs, CRs and LFs: a line of a text
// file or a value typed into the store, whose line ends are no part of it.
std::string_view trimWhitespace(std::string_view text);
std::string toLowerAscii(std::string_view text);

}  // namespace platform
