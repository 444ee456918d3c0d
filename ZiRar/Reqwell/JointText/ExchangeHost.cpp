/*
 * Creates or adopts the exchange's two mailboxes and builds the program's argument from their
 * handles and the two file names. Later it reads back whether the program has closed and what
 * output type it reported. Each of those checks reads the mailboxes again on every call.
 */
#include "ExchangeHost.h"

#include <unistd.h>

#include "CodePage.h"
#include "ExchangeArgument.h"
#include "JointText.h"
#include "Profile.h"

namespace JointText {

std::optional<ExchangeHost> ExchangeHost::open(std::string_view informationBytes, std::string informationFile,
                                               std::string closeMarker, std::error_code& ec)
{
    // The information box is made holding its text, which saves replacing it.
    auto information = platform::Mailbox::create(informationBytes, ec);
    // When either mailbox fails, ec comes from its create and nothing is returned; the close
    // mailbox is made only once the information mailbox exists.
    if (!information)
        return std::nullopt;
    auto close = platform::Mailbox::create("", ec);
    if (!close)
        return std::nullopt;
    return ExchangeHost(std::move(*information), std::move(*close), std::move(informationFile),
                        std::move(closeMarker));
}

ExchangeHost ExchangeHost::adopt(platform::Mailbox information, platform::Mailbox close, std::string informationFile,
                                 std::string closeMarker)
{
    return ExchangeHost(std::move(information), std::move(close), std::move(informationFile), std::move(closeMarker));
}

ExchangeHost::ExchangeHost(platform::Mailbox information, platform::Mailbox close, std::string informationFile,
                           std::string closeMarker)
    : m_information(std::move(information)),
      m_close(std::move(close)),
      m_informationFile(std::move(informationFile)),
      m_closeMarker(std::move(closeMarker))
{
}

std::string ExchangeHost::argument() const
{
    return makeExchangeArgument(m_information.handle(), m_close.handle(), m_informationFile, m_closeMarker);
}

bool ExchangeHost::closeSignalled() const
{
    // The close mailbox's word is checked first; access with F_OK only tests that the marker path
    // exists.
    return isCloseSignal(m_close.read()) || ::access(m_closeMarker.c_str(), F_OK) == 0;
}

std::string ExchangeHost::outputType() const
{
    const std::string type = outputTypeFromInformation(m_information.read());
    // The mailbox holds code-page bytes, so a type found there is converted to UTF-8; an empty
    // value falls through to the information file.
    if (!type.empty())
        return platform::fromCodePage(type);
    return platform::GetProfileString(m_informationFile, "System", "Output Type");
}

}  // namespace JointText
