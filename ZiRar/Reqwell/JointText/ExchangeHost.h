#pragma once
// The host's end of one exchange with a program it starts, as the request
// interpreter and the CGI driver both hold it: the information mailbox, made
// holding the information text; the close mailbox, made empty; and the names
// of the information file and the close marker, whose appearance also says
// the program is done. Both mailboxes are deleted with the object, so a host
// that may be ended as soon as it signals its own host lets it go first.
// Movable, not copyable.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "Mailbox.h"

namespace JointText {

class ExchangeHost {
public:
    // informationBytes in the system code page. Nothing, with ec, when
    // either mailbox cannot be made.
    static std::optional<ExchangeHost> open(std::string_view informationBytes, std::string informationFile,
                                            std::string closeMarker, std::error_code& ec);
    // From two mailboxes the host made itself (the close mailbox first, say,
    // when its number names the exchange's files).
    static ExchangeHost adopt(platform::Mailbox information, platform::Mailbox close, std::string informationFile,
                              std::string closeMarker);

    platform::Mailbox& informationMailbox() { return m_information; }
    const platform::Mailbox& informationMailbox() const { return m_information; }
    const platform::Mailbox& closeMailbox() const { return m_close; }
    const std::string& informationFile() const { return m_informationFile; }
    const std::string& closeMarker() const { return m_closeMarker; }

    // The started program's one argument: its two handles and the two names.
    std::string argument() const;
    // "close" in the close mailbox, or the close marker is there.
    bool closeSignalled() const;
    // The type the program reported: its "Output Type =" line in the
    // information mailbox first, "Output Type" of "[System]" in the
    // information file second; "" when it set neither. UTF-8.
    std::string outputType() const;

private:
    ExchangeHost(platform::Mailbox information, platform::Mailbox close, std::string informationFile,
                 std::string closeMarker);

    platform::Mailbox m_information;
    platform::Mailbox m_close;
    std::string m_informationFile;
    std::string m_closeMarker;
};

}  // namespace JointText
