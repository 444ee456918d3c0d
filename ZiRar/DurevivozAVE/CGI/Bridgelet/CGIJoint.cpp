/*
 * Keeps the close mailbox's number from Start so CloseBridgelet can signal it.
 */
#include "CGIJoint.h"

namespace Bridgelet {

void CGIJoint::Start(int32_t hwnd, int32_t CloseHwnd)
{
    m_closeHandle = CloseHwnd;
    start(hwnd);
}

void CGIJoint::CloseBridgelet()
{
    signalClose(m_closeHandle, "Close");
}

}  // namespace Bridgelet
