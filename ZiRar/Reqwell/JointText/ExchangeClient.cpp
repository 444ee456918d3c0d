/*
 * The members that take an error_code do the work and set ec; the throwing ones wrap them and turn
 * a set ec into an exception. The information text is read once, at start, and GetInfo and
 * SetOutPutType both work on that kept copy.
 */
#include "ExchangeClient.h"

#include <cerrno>

#include "CodePage.h"
#include "JointText.h"
#include "Mailbox.h"

namespace JointText {

void ExchangeClient::start(int32_t informationHandle)
{
    m_informationHandle = informationHandle;
    // readInformation turns a missing mailbox into an empty text, so m_information is set after
    // any call to start.
    m_information = readInformation(informationHandle);
}

std::string ExchangeClient::GetInfo(std::string_view InfoKey, std::error_code& ec) const
{
    if (!m_information) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    return lookup(*m_information, InfoKey, ec);
}

std::string ExchangeClient::GetInfo(std::string_view InfoKey) const
{
    std::error_code ec;
    std::string found = GetInfo(InfoKey, ec);
    throwIfFailed(ec, "GetInfo");
    return found;
}

void ExchangeClient::SetOutPutType(std::string_view OutPutType, std::error_code& ec) const
{
    if (!m_information) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    const auto rewritten = withOutputType(*m_information, OutPutType, ec);
    if (!rewritten)
        return;
    // Cleared first, so that a failed write which sets no errno can be told apart and reported as
    // ENOENT.
    errno = 0;
    // A mailbox that is not there (its owner is gone) reads as "no such file".
    if (!platform::writeMailbox(m_informationHandle, platform::toCodePage(*rewritten)))
        ec = std::error_code(errno != 0 ? errno : ENOENT, std::generic_category());
}

void ExchangeClient::SetOutPutType(std::string_view OutPutType) const
{
    std::error_code ec;
    SetOutPutType(OutPutType, ec);
    throwIfFailed(ec, "SetOutPutType");
}

void ExchangeClient::signalClose(int32_t closeHandle, std::string_view word)
{
    platform::writeMailbox(closeHandle, word);
}

void ExchangeClient::throwIfFailed(const std::error_code& ec, const char* member) const
{
    // Example: for the owner "Joint" the message names "Joint::GetInfo".
    if (ec)
        throw std::system_error(ec, std::string(m_owner) + "::" + member);
}

}  // namespace JointText
