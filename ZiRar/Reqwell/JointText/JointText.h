#pragma once
// What the joints and the hosts agree on about the information text of the
// exchange: how a started program keeps it, finds a value by its key and
// reports its output type, and what counts as the close signal. Texts here
// are UTF-8; the mailboxes hold them in the system code page.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace JointText {

// A window text was read into a buffer of 65535 characters, one of them the
// terminating NUL; the mailbox reader keeps that limit.
inline constexpr std::size_t kMaxInformationBytes = 65534;

// The text as Start keeps it: at most kMaxInformationBytes of the mailbox's
// code-page bytes (never half a character), decoded, blanks (spaces and
// tabs) removed at both ends. Line ends are kept: the "[Accept]" block is
// found by the empty line that ends it.
std::string keptInformation(std::string_view mailboxBytes);
// The same for a mailbox by its handle; "" when it cannot be read.
std::string readInformation(int32_t handle);

// GetInfo: the value of the line that starts with CR LF, the key and " ="
// (the key trimmed, letters compared without regard to case), up to the next
// CR LF, trimmed of blanks. "Accept" gives the whole "[Accept]" block up to
// its empty line. A key the text does not hold gives "". A value that no
// line end closes is an invalid argument (ec set, "" returned).
std::string lookup(std::string_view text, std::string_view infoKey, std::error_code& ec);

// SetOutPutType: the text with the value of its "Output Type =" line
// replaced by outputType; every other byte stays as it was. Nothing for a
// text without that line (it is left as it is), and for one whose line no
// CR LF ends, which is an invalid argument (ec set).
std::optional<std::string> withOutputType(std::string_view text, std::string_view outputType,
                                          std::error_code& ec);

// The output type from the information text as the program left it: the
// value of the first line that starts with "Output Type =" (without regard
// to case), blanks trimmed. Only whole lines count, so a header value that
// merely holds those words cannot choose the type. "" when unset. Works on
// the mailbox's code-page bytes as well as on UTF-8.
std::string outputTypeFromInformation(std::string_view text);

// The close mailbox's text signals the end: "close" in any letter case,
// with blanks and line ends around it ignored (a script's echo adds one).
bool isCloseSignal(std::string_view closeText);

}  // namespace JointText
