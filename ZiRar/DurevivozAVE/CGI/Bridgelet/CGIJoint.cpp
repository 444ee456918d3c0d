#include "CGIJoint.h"

#include "CodePage.h"
#include "JointText.h"
#include "Mailbox.h"

namespace Bridgelet {

namespace {

void throwIfFailed(const std::error_code& ec, const char* member)
{
    if (ec)
        throw std::system_error(ec, std::string("CGIJoint::") + member);
}

}  // namespace

void CGIJoint::Start(int32_t hwnd, int32_t CloseHwnd)
{
    m_informationHandle = hwnd;
    m_closeHandle = CloseHwnd;
    m_information = JointText::readInformation(hwnd);
}

void CGIJoint::SetOutPutType(std::string_view OutPutType, std::error_code& ec)
{
    if (!m_information) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    if (const auto rewritten = JointText::withOutputType(*m_information, OutPutType, ec))
        platform::writeMailbox(m_informationHandle, platform::toCodePage(*rewritten));
}

void CGIJoint::SetOutPutType(std::string_view OutPutType)
{
    std::error_code ec;
    SetOutPutType(OutPutType, ec);
    throwIfFailed(ec, "SetOutPutType");
}

std::string CGIJoint::GetInfo(std::string_view InfoKey, std::error_code& ec)
{
    if (!m_information) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    return JointText::lookup(*m_information, InfoKey, ec);
}

std::string CGIJoint::GetInfo(std::string_view InfoKey)
{
    std::error_code ec;
    std::string value = GetInfo(InfoKey, ec);
    throwIfFailed(ec, "GetInfo");
    return value;
}

void CGIJoint::CloseBridgelet()
{
    platform::writeMailbox(m_closeHandle, "Close");
}

}  // namespace Bridgelet
