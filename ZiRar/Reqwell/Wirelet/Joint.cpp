#include "Joint.h"

#include "CodePage.h"
#include "JointText.h"
#include "Mailbox.h"

namespace Wirelet {

namespace {

void throwIfFailed(const std::error_code& ec, const char* member)
{
    if (ec)
        throw std::system_error(ec, std::string("Joint::") + member);
}

}  // namespace

void Joint::Start(int32_t JointHwnd)
{
    m_informationHandle = JointHwnd;
    m_information = JointText::readInformation(JointHwnd);
}

void Joint::CloseJoint(int32_t CloseHwnd)
{
    platform::writeMailbox(CloseHwnd, "CLOSE");
}

void Joint::SetOutPutType(std::string_view OutPutType, std::error_code& ec)
{
    if (!m_information) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    if (const auto rewritten = JointText::withOutputType(*m_information, OutPutType, ec))
        platform::writeMailbox(m_informationHandle, platform::toCodePage(*rewritten));
}

void Joint::SetOutPutType(std::string_view OutPutType)
{
    std::error_code ec;
    SetOutPutType(OutPutType, ec);
    throwIfFailed(ec, "SetOutPutType");
}

std::string Joint::GetInfo(std::string_view InfoKey, std::error_code& ec)
{
    if (!m_information) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    return JointText::lookup(*m_information, InfoKey, ec);
}

std::string Joint::GetInfo(std::string_view InfoKey)
{
    std::error_code ec;
    std::string value = GetInfo(InfoKey, ec);
    throwIfFailed(ec, "GetInfo");
    return value;
}

}  // namespace Wirelet
