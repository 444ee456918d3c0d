#pragma once
// Bridgelet's CGIJoint: the CGI program's side of the exchange with the CGI
// driver. Start reads the information mailbox once and keeps the close
// mailbox's number; GetInfo looks values up in the kept text; SetOutPutType
// writes the kept text, with the output type filled in, back to the
// information mailbox; CloseBridgelet signals the end and must be the
// program's last act, since the driver may end the program at once. Handles
// are the mailbox numbers from the command line. Texts are UTF-8; the
// mailboxes hold them in the system code page.
//
// The members without an error_code throw std::system_error where the
// others set ec: before Start, and for a value that no line end closes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace Bridgelet {

class CGIJoint {
public:
    // A handle that names no mailbox leaves an empty text.
    void Start(int32_t hwnd, int32_t CloseHwnd);
    // The kept text never changes, so a later call replaces an earlier one's
    // type. A text without an "Output Type =" line is left as it is.
    void SetOutPutType(std::string_view OutPutType);
    void SetOutPutType(std::string_view OutPutType, std::error_code& ec);
    // "" for a key the text does not hold.
    std::string GetInfo(std::string_view InfoKey);
    std::string GetInfo(std::string_view InfoKey, std::error_code& ec);
    // Sets the text of the close mailbox given to Start to "Close".
    void CloseBridgelet();

private:
    int32_t m_informationHandle = 0;
    int32_t m_closeHandle = 0;
    std::optional<std::string> m_information;  // none before Start
};

}  // namespace Bridgelet
