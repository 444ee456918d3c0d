#pragma once
// Wirelet's Joint: the extension driver's side of the exchange with the
// request interpreter. Start reads the information mailbox once; GetInfo
// looks values up in that kept text; SetOutPutType writes the kept text,
// with the output type filled in, back to the mailbox; CloseJoint signals
// the end and must be the driver's last act, since the host may end the
// driver at once. Handles are the mailbox numbers from the command line.
// Texts are UTF-8; the mailboxes hold them in the system code page.
//
// The members without an error_code throw std::system_error where the
// others set ec: before Start, and for a value that no line end closes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace Wirelet {

class Joint {
public:
    // A handle that names no mailbox leaves an empty text.
    void Start(int32_t JointHwnd);
    // Sets the text of the mailbox CloseHwnd to "CLOSE".
    void CloseJoint(int32_t CloseHwnd);
    // The kept text never changes, so a later call replaces an earlier one's
    // type. A text without an "Output Type =" line is left as it is.
    void SetOutPutType(std::string_view OutPutType);
    void SetOutPutType(std::string_view OutPutType, std::error_code& ec);
    // "" for a key the text does not hold.
    std::string GetInfo(std::string_view InfoKey);
    std::string GetInfo(std::string_view InfoKey, std::error_code& ec);

private:
    int32_t m_informationHandle = 0;
    std::optional<std::string> m_information;  // none before Start
};

}  // namespace Wirelet
